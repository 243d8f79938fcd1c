#!/usr/bin/env bash
# start|stop <dir>: the loopback HTTPS server for the tests that run under
# Wine, started on the host before them and stopped after them.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
action=$1 dir=$2
case $action in
  start)
    rm -rf "$dir" && mkdir -p "$dir"
    bash "$here/make_tls.sh" "$dir"
    bash "$here/make_signatures.sh" "$dir/files"
    setsid python3 "$here/https_server.py" "$dir" "$dir/files" "$dir/port" </dev/null >/dev/null 2>&1 &
    echo $! >"$dir/pid"
    setsid python3 "$here/https_server.py" "$dir" "$dir/files" "$dir/plain-port" plain </dev/null >/dev/null 2>&1 &
    echo $! >"$dir/plain-pid"
    for _ in $(seq 100); do [ -f "$dir/port" ] && [ -f "$dir/plain-port" ] && exit 0; sleep 0.1; done
    echo "the test server did not start" >&2
    exit 1
    ;;
  stop)
    for pid in "$dir/pid" "$dir/plain-pid"; do
      [ -f "$pid" ] && kill "$(cat "$pid")" 2>/dev/null || true
    done
    ;;
esac
