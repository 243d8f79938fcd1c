#!/usr/bin/env bash
# Installs what is missing, builds the Linux client and runs it on the demo
# launcher page of examples/site (served on http://localhost:3000). With no
# display it starts Xvfb and a window manager itself and writes a screenshot
# of the window; an existing display is used as it is.
# SKELVANE_CLIENT=path runs that client instead of building one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [ -z "${SKELVANE_CLIENT:-}" ]; then
  bash scripts/install-deps.sh
  bash scripts/build.sh linux
fi
client=${SKELVANE_CLIENT:-${SKELVANE_BUILD_DIR:-$root/build}/linux/src/skelvane}
work=$(mktemp -d /tmp/skelvane-run.XXXXXX)

pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
fail() { echo "run.sh: $*" >&2; exit 1; }

python3 scripts/serve_site.py "$root/examples/site" 3000 >"$work/server.out" 2>"$work/server.err" &
server=$!
pids+=("$server")
until grep -q ready "$work/server.out" 2>/dev/null; do
  kill -0 "$server" 2>/dev/null || fail "$(cat "$work/server.err")"
  sleep 0.1
done
export SKELVANE_LIVE_URL=http://localhost:3000/launcher/

if [ -n "${DISPLAY:-}" ]; then
  "$client"
  exit
fi

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(cat "$work/display")"
export NO_AT_BRIDGE=1
# A window manager, so minimise, maximise and full screen take effect.
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id #' && break
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id #' || fail "the window manager did not start: $(cat "$work/openbox.log")"

"$client" &
client_pid=$!
pids+=("$client_pid")
shot=${SKELVANE_SCREENSHOT:-$root/build/screenshot.png}
mkdir -p "$(dirname "$shot")"
# Wait for the page to paint: retry while the picture is one colour.
painted=
for _ in $(seq 60); do
  sleep 0.5
  kill -0 "$client_pid" 2>/dev/null || fail "the client ended before its window was shown"
  import -window root "$shot" 2>/dev/null || continue
  if [ "$(/usr/bin/convert "$shot" -format %k info: 2>/dev/null)" -gt 2 ] 2>/dev/null; then painted=1; break; fi
done
[ -n "$painted" ] || fail "the client's window did not paint within 30 s (last screenshot: $shot)"
echo "The client runs on the virtual display $DISPLAY; a screenshot of its window is in $shot."
echo "Press Ctrl-C to stop it."
wait "$client_pid"
