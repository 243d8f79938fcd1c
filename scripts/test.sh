#!/usr/bin/env bash
# Installs what is missing, builds both clients and runs every test: unit tests
# of the Linux build, end-to-end tests under Xvfb, the Windows build's unit
# tests under Wine, and the Linux unit tests again under the address and
# undefined-behaviour sanitizers with a short run of each fuzz program. One
# line per phase; full logs in the build's test-logs folder, failures printed
# in full. Ends with "N passed, N failed" (test cases of all builds); non-zero
# on any failure.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${SKELVANE_BUILD_DIR:-$root/build}
logs=$build/test-logs
jobs=${SKELVANE_JOBS:-$(nproc)}

if [ -z "${SKELVANE_TEST_NETWORK:-}" ]; then
  mkdir -p "$logs"
  if bash scripts/install-deps.sh >"$logs/install-deps.log" 2>&1; then
    echo "dependencies: ready"
  else
    echo "dependencies: install failed"
    cat "$logs/install-deps.log"
    echo "0 passed, 1 failed"
    exit 1
  fi
  # The Windows build's web view SDK comes from NuGet: restore it while the
  # network is still there.
  if cmake -DSKELVANE_WEBVIEW2_PACKAGES="$build/windows/webview2-sdk/packages" \
      -P cmake/WebView2Restore.cmake >"$logs/webview2-sdk.log" 2>&1; then
    echo "web view SDK: ready"
  else
    echo "web view SDK: restore failed"
    cat "$logs/webview2-sdk.log"
    echo "0 passed, 1 failed"
    exit 1
  fi
  # The rest runs in a private network namespace (loopback only): fixed test
  # ports never meet another program's, and runs can go side by side.
  export SKELVANE_TEST_NETWORK=1
  exec python3 e2e/netns.py "the tests" bash "$root/scripts/test.sh" "$@"
fi
mkdir -p "$logs"
tally=$logs/tally
: >"$tally"

# build_tree KIND LABEL: one line; on failure the failing steps in full.
build_tree() {
  local log=$logs/build-$1.log
  if bash scripts/build.sh "$1" >"$log" 2>&1; then
    echo "$2 build: done (log: $log)"
    return 0
  fi
  echo "$2 build: FAILED (log: $log)"
  if grep -q '^FAILED:' "$log"; then sed -n '/^FAILED:/,$p' "$log"; else cat "$log"; fi
  echo "0 1" >>"$tally"
  return 1
}

# tests LABEL CASES_DIR RUNNER...: one ctest run (RUNNER and its tree), summed
# up in test cases.
tests() {
  local label=$1 cases=$2; shift 2
  local name
  name=$(tr 'A-Z' 'a-z' <<<"${label%% *}")
  local log=$logs/$name.log junit=$logs/$name.junit.xml
  rm -rf "$junit" ${cases:+"$cases"}
  "$@" -j "$jobs" --output-on-failure --output-junit "$junit" >"$log" 2>&1
  python3 scripts/test_summary.py "$label tests" "$junit" "$cases" "$tally"
  echo "  (log: $log)"
}

# The formatting: one test case.
if bash scripts/format.sh --check >"$logs/format.log" 2>&1; then
  echo "Formatting: as .clang-format says"
  echo "1 0" >>"$tally"
else
  echo "Formatting: FAILED"
  cat "$logs/format.log"
  echo "0 1" >>"$tally"
fi

if build_tree linux Linux; then
  tests Linux "" ctest --test-dir "$build/linux"
fi
if build_tree windows Windows; then
  tests "Windows (Wine)" "$build/windows/test-cases" bash scripts/wine-ctest.sh "$build/windows"
fi
# One Clang tree serves both: every Linux unit test under AddressSanitizer
# (with leak checks) and UndefinedBehaviorSanitizer, any report fatal, and the
# fuzz programs' bounded runs (label fuzz).
if build_tree fuzz Sanitizer; then
  tests Sanitizer "" ctest --test-dir "$build/fuzz" -LE e2e
fi

read -r passed failed < <(awk '{p += $1; f += $2} END {print p + 0, f + 0}' "$tally")
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
