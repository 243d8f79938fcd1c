#!/usr/bin/env bash
# Installs what is missing, builds both clients and runs every test: unit tests
# of the Linux build, end-to-end tests under Xvfb, the Windows build's unit
# tests under Wine, and the Linux unit tests again under the address and
# undefined-behaviour sanitizers with a short run of each fuzz program; and
# the shipped executables' release builds as CI systems build them. Each
# phase says when it starts, how far it is every half minute, and how it
# ended; full logs in the build's test-logs folder, failures printed in full.
# Ends with "N passed, N failed" (test cases of all builds); non-zero on any
# failure. Without the .NET SDK the Linux phases run and the Windows phase
# counts as failed, saying why.
set -uo pipefail
if [ $# -gt 0 ]; then
  echo "test.sh: takes no arguments ('$1' given); SKELVANE_JOBS caps the jobs, SKELVANE_BUILD_DIR moves the trees" >&2
  echo "usage: test.sh" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/common.sh
build=${SKELVANE_BUILD_DIR:-$root/build}
logs=$build/test-logs
jobs=${SKELVANE_JOBS:-$(nproc)}

if [ -z "${SKELVANE_TEST_NETWORK:-}" ]; then
  mkdir -p "$logs"
  echo "dependencies: checking, installing what is missing (log: $logs/install-deps.log)"
  if progress_run dependencies "$logs/install-deps.log" bash scripts/install-deps.sh all; then
    echo "dependencies: ready"
  else
    echo "dependencies: install failed"
    cat "$logs/install-deps.log"
    echo "0 passed, 1 failed"
    exit 1
  fi
  # The Windows build's web view SDK comes from NuGet: restore it while the
  # network is still there. Without it the other phases still run; the
  # Windows phase fails, never skipped as if it had passed.
  # The development tree and the release tree each keep their own.
  export SKELVANE_TEST_NO_WINDOWS=
  if cmake -DSKELVANE_WEBVIEW2_PACKAGES="$build/windows/webview2-sdk/packages" \
      -P cmake/WebView2Restore.cmake >"$logs/webview2-sdk.log" 2>&1 &&
      cmake -DSKELVANE_WEBVIEW2_PACKAGES="$build/release/windows/webview2-sdk/packages" \
        -P cmake/WebView2Restore.cmake >>"$logs/webview2-sdk.log" 2>&1; then
    echo "web view SDK: ready"
  elif ! command -v dotnet >/dev/null; then
    SKELVANE_TEST_NO_WINDOWS="the web view SDK is missing and $dotnet_missing"
    echo "Windows build: cannot be built: $SKELVANE_TEST_NO_WINDOWS The other phases run now; the Windows phase counts as failed."
  else
    SKELVANE_TEST_NO_WINDOWS="the web view SDK could not be restored (log: $logs/webview2-sdk.log)."
    echo "web view SDK: restore failed; the other phases run now, the Windows phase counts as failed:"
    cat "$logs/webview2-sdk.log"
  fi
  # The rest runs in a private network namespace (loopback only): fixed test
  # ports never meet another program's, and runs can go side by side.
  export SKELVANE_TEST_NETWORK=1
  exec python3 e2e/netns.py "the tests" bash "$root/scripts/test.sh"
fi
mkdir -p "$logs"
tally=$logs/tally
: >"$tally"

# build_tree KIND LABEL: a line at the start, how far it is while it runs, a
# line at the end; on failure the failing steps in full.
build_tree() {
  local log=$logs/build-$1.log
  echo "$2 build: started (log: $log)"
  if progress_run "$2 build" "$log" bash scripts/build.sh "$1"; then
    echo "$2 build: done (log: $log)"
    return 0
  fi
  echo "$2 build: FAILED (log: $log)"
  if grep -q '^FAILED:' "$log"; then sed -n '/^FAILED:/,$p' "$log"; else cat "$log"; fi
  echo "0 1" >>"$tally"
  return 1
}

# tests LABEL CASES_DIR RUNNER...: one ctest run (RUNNER and its tree), summed
# up in test cases. The run has a home of its own, empty at the start and
# with no XDG folders named: whatever a test leaves there would have landed
# in the user's home, and fails one more case.
tests() {
  local label=$1 cases=$2; shift 2
  local name
  name=$(tr 'A-Z' 'a-z' <<<"${label%% *}")
  local log=$logs/$name.log junit=$logs/$name.junit.xml home=$build/test-home/$name
  rm -rf "$junit" ${cases:+"$cases"} "$home"
  mkdir -p "$home"
  echo "$label tests: started (log: $log)"
  progress_run "$label tests" "$log" env -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME \
    HOME="$home" "$@" -j "$jobs" --output-on-failure --output-junit "$junit"
  python3 scripts/test_summary.py "$label tests" "$junit" "$cases" "$tally"
  local left
  left=$(cd "$home" && find . -mindepth 1 -maxdepth 3 | sort | head -n 20)
  if [ -n "$left" ]; then
    echo "$label tests: FAILED, tests wrote into the home ($home):"
    sed 's/^/  /' <<<"$left"
    echo "0 1" >>"$tally"
  else
    echo "1 0" >>"$tally"
  fi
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

# The layer order and where platform code may go: one test case.
if python3 scripts/check_layers.py >"$logs/layers.log" 2>&1; then
  echo "Layers: as DEVELOPERS.md orders them"
  echo "1 0" >>"$tally"
else
  echo "Layers: FAILED"
  cat "$logs/layers.log"
  echo "0 1" >>"$tally"
fi

# The scripts on bad use, the Linux road's packages, a changed setting said
# on a plain configure: one test case.
if bash scripts/check_scripts.sh "$build/scripts-check" >"$logs/scripts.log" 2>&1; then
  echo "Scripts: usage lines on bad use, each road its own packages"
  echo "1 0" >>"$tally"
else
  echo "Scripts: FAILED"
  cat "$logs/scripts.log"
  echo "0 1" >>"$tally"
fi

if build_tree linux Linux; then
  tests Linux "" ctest --test-dir "$build/linux"
fi
# release_tree KIND LABEL EXE: the shipped executable as release.sh builds it
# under CI (warnings are errors), in a tree of its own. One test case.
release_tree() {
  local log=$logs/release-$1.log
  echo "$2 release build (CI=true): started (log: $log)"
  if progress_run "$2 release build" "$log" env CI=true SKELVANE_BUILD_DIR="$build" \
      SKELVANE_DIST_DIR="$build/release-dist" bash scripts/release.sh "$1" &&
      [ -s "$build/release-dist/$1/$3" ]; then
    echo "$2 release build (CI=true): done"
    echo "1 0" >>"$tally"
  else
    echo "$2 release build (CI=true): FAILED (log: $log)"
    if grep -q '^FAILED:' "$log"; then sed -n '/^FAILED:/,$p' "$log"; else cat "$log"; fi
    echo "0 1" >>"$tally"
  fi
}

release_tree linux Linux skelvane
# A tree configured once with CI and once without keeps no -Werror. One test
# case.
werror_tree=$build/werror-check
if CI=true SKELVANE_BUILD_DIR="$werror_tree" SKELVANE_CONFIGURE_ONLY=1 bash scripts/build.sh linux \
    -DSKELVANE_TESTS=OFF >"$logs/werror-check.log" 2>&1 &&
    grep -qx 'SKELVANE_WERROR:BOOL=ON' "$werror_tree/linux/CMakeCache.txt" &&
    CI= SKELVANE_BUILD_DIR="$werror_tree" SKELVANE_CONFIGURE_ONLY=1 bash scripts/build.sh linux \
    >>"$logs/werror-check.log" 2>&1 &&
    grep -qx 'SKELVANE_WERROR:BOOL=OFF' "$werror_tree/linux/CMakeCache.txt"; then
  echo "Warnings as errors: only when CI is set, never kept in a tree"
  echo "1 0" >>"$tally"
else
  echo "Warnings as errors: FAILED, a tree configured with CI and then without it keeps SKELVANE_WERROR:"
  cat "$logs/werror-check.log"
  grep SKELVANE_WERROR "$werror_tree/linux/CMakeCache.txt"
  echo "0 1" >>"$tally"
fi

if [ -n "${SKELVANE_TEST_NO_WINDOWS:-}" ]; then
  echo "Windows build: FAILED, not built: $SKELVANE_TEST_NO_WINDOWS"
  echo "0 1" >>"$tally"
else
  if build_tree windows Windows; then
    tests "Windows (Wine)" "$build/windows/test-cases" bash scripts/wine-ctest.sh "$build/windows"
  fi
  release_tree windows Windows skelvane.exe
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
