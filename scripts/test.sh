#!/usr/bin/env bash
# Installs what is missing, builds both clients and runs every test: unit tests
# of the Linux build, end-to-end tests under Xvfb, and the Windows build's unit
# tests under Wine. Ends with "N passed, N failed"; non-zero on any failure.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${SKELVANE_BUILD_DIR:-$root/build}
logs=$build/test-logs
jobs=${SKELVANE_JOBS:-$(nproc)}

if [ -z "${SKELVANE_TEST_NETWORK:-}" ]; then
  bash scripts/install-deps.sh || { echo "dependency install failed"; exit 1; }
  # The rest runs in a private network namespace (loopback only): fixed test
  # ports never meet another program's, and runs can go side by side.
  export SKELVANE_TEST_NETWORK=1
  exec python3 e2e/netns.py "the tests" bash "$root/scripts/test.sh" "$@"
fi
mkdir -p "$logs"

status=0
bash scripts/build.sh linux || { echo "Linux build failed"; status=1; }
bash scripts/build.sh windows || { echo "Windows build failed"; status=1; }
if [ $status -ne 0 ]; then
  echo "0 passed, 1 failed"
  exit 1
fi

ctest --test-dir "$build/linux" -j "$jobs" --output-on-failure 2>&1 | tee "$logs/linux.log"
linux_rc=${PIPESTATUS[0]}
bash scripts/wine-ctest.sh "$build/windows" -j "$jobs" 2>&1 | tee "$logs/windows.log"
windows_rc=${PIPESTATUS[0]}

# ctest's summary line: "NN% tests passed, F tests failed out of T".
count() {
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1)
  if [ -z "$line" ]; then echo "0 1"; return; fi
  local failed total
  failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
  echo "$((total - failed)) $failed"
}
read -r lp lf < <(count "$logs/linux.log")
read -r wp wf < <(count "$logs/windows.log")
echo "Linux build: $lp passed, $lf failed; Windows build (Wine): $wp passed, $wf failed"
passed=$((lp + wp))
failed=$((lf + wf))
if [ "$linux_rc" -ne 0 ] || [ "$windows_rc" -ne 0 ]; then
  [ "$failed" -eq 0 ] && failed=1
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
