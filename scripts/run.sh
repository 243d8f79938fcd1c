#!/usr/bin/env bash
# Runs the Linux client on a page: run.sh [PAGE]
#   no PAGE       the demo launcher page of examples/site
#   a folder      served on http://localhost:3000, the client opens its index.html
#   a page file   its folder served on http://localhost:3000, the client opens the file
#   an http(s) URL  the client opens it as it is (pages may call the client from
#                 http://localhost:3000; serve yours there)
# Installs what is missing and builds the Linux client (the executable alone)
# first. With no display it starts Xvfb and a window manager itself and
# writes a screenshot of the window; an existing display is used as it is.
# The client runs with a home of its own in a temporary folder, removed at
# the end: nothing of it (its data, its skelvane:// link handler) lands in
# the user's home. Ends with the client's exit status.
# SKELVANE_CLIENT=path runs that client instead of building one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage="usage: run.sh [PAGE]   (a folder, a page file, or an http or https URL; none: the demo)"
bad_use() { echo "run.sh: $*" >&2; echo "$usage" >&2; exit 2; }
[ $# -le 1 ] || bad_use "one page at most"
page=${1:-}
site= path=
case "$page" in
  "") site=$root/examples/site path=launcher/ ;;
  http://* | https://*) ;;
  *://*) bad_use "$page: only http and https addresses open in the client" ;;
  *)
    if [ -d "$page" ]; then
      site=$(cd "$page" && pwd)
    elif [ -f "$page" ]; then
      site=$(cd "$(dirname "$page")" && pwd) path=$(basename "$page")
    else
      bad_use "$page is no folder, page file or http(s) URL"
    fi
    ;;
esac
cd "$root"
source scripts/common.sh
work=$(mktemp -d /tmp/skelvane-run.XXXXXX)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
fail() { echo "run.sh: $*" >&2; exit 1; }

if [ -z "${SKELVANE_CLIENT:-}" ]; then
  logs=${SKELVANE_BUILD_DIR:-$root/build}/run-logs
  mkdir -p "$logs"
  # step LABEL WHAT LOG COMMAND...: a line now, a line each half minute, the
  # log when it fails.
  step() {
    local label=$1 what=$2 log=$3
    shift 3
    echo "$label: $what (log: $log)"
    if ! progress_run "$label" "$log" "$@"; then
      if grep -q '^FAILED:' "$log"; then sed -n '/^FAILED:/,$p' "$log"; else cat "$log"; fi
      fail "$label failed (log: $log)"
    fi
  }
  step dependencies "checking, installing what is missing" "$logs/install-deps.log" bash scripts/install-deps.sh run
  grep '^note:' "$logs/install-deps.log" || true
  step "Linux build" "building; a first build takes minutes on 8 free cores, far longer on fewer or busy ones" \
    "$logs/build-linux.log" env SKELVANE_TARGETS=skelvane bash scripts/build.sh linux
  settings_note "${SKELVANE_BUILD_DIR:-$root/build}/linux"
fi
client=${SKELVANE_CLIENT:-${SKELVANE_BUILD_DIR:-$root/build}/linux/src/skelvane}

if [ -n "$site" ]; then
  python3 scripts/serve_site.py "$site" 3000 >"$work/server.out" 2>"$work/server.err" &
  server=$!
  pids+=("$server")
  until grep -q ready "$work/server.out" 2>/dev/null; do
    kill -0 "$server" 2>/dev/null || fail "$(cat "$work/server.err")"
    sleep 0.1
  done
  page=http://localhost:3000/$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$path")
  echo "Serving $site on http://localhost:3000; the client opens $page."
fi
export SKELVANE_LIVE_URL=$page

# The client's own home: the X authority stays the user's, found where it was.
if [ -z "${XAUTHORITY:-}" ] && [ -n "${HOME:-}" ] && [ -e "$HOME/.Xauthority" ]; then
  export XAUTHORITY=$HOME/.Xauthority
fi
export HOME=$work/home XDG_DATA_HOME=$work/home/data XDG_CONFIG_HOME=$work/home/config \
  XDG_CACHE_HOME=$work/home/cache XDG_STATE_HOME=$work/home/state
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
echo "The client's home is $HOME for this run (removed at the end); your own home is left alone."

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
  if ! kill -0 "$client_pid" 2>/dev/null; then
    status=0
    wait "$client_pid" || status=$?
    echo "run.sh: the client ended with status $status before its window was painted" >&2
    exit "$status"
  fi
  import -window root "$shot" 2>/dev/null || continue
  if [ "$(/usr/bin/convert "$shot" -format %k info: 2>/dev/null)" -gt 2 ] 2>/dev/null; then painted=1; break; fi
done
[ -n "$painted" ] || fail "the client's window did not paint within 30 s (last screenshot: $shot)"
echo "The client runs on the virtual display $DISPLAY; a screenshot of its window is in $shot."
echo "Press Ctrl-C to stop it."
wait "$client_pid"
