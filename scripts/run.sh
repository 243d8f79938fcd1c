#!/usr/bin/env bash
# Installs what is missing, builds the Linux client and runs it on the demo
# launcher page of examples/site (served on http://localhost:3000). With no
# display it starts Xvfb itself and writes a screenshot of the window.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
bash scripts/build.sh linux
client=${SKELVANE_BUILD_DIR:-$root/build}/linux/src/skelvane

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT INT TERM

python3 -m http.server 3000 --bind 127.0.0.1 --directory "$root/examples/site" >/dev/null 2>&1 &
pids+=($!)
export SKELVANE_LIVE_URL=http://localhost:3000/launcher/

if [ -z "${DISPLAY:-}" ]; then
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"/tmp/skelvane-display.$$" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do [ -s "/tmp/skelvane-display.$$" ] && break; sleep 0.1; done
  export DISPLAY=":$(cat "/tmp/skelvane-display.$$")"
  rm -f "/tmp/skelvane-display.$$"
  export NO_AT_BRIDGE=1
  "$client" &
  client_pid=$!
  pids+=($client_pid)
  shot=${SKELVANE_SCREENSHOT:-$root/build/screenshot.png}
  # Wait for the page to paint: retry while the picture is one colour.
  for _ in $(seq 30); do
    sleep 0.5
    import -window root "$shot" 2>/dev/null || continue
    [ "$(/usr/bin/convert "$shot" -format %k info: 2>/dev/null)" -gt 2 ] 2>/dev/null && break
  done
  echo "The client runs on the virtual display $DISPLAY; a screenshot of its window is in $shot."
  echo "Press Ctrl-C to stop it."
  wait "$client_pid"
else
  "$client"
fi
