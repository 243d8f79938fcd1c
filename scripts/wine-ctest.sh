#!/usr/bin/env bash
# Runs a Windows build tree's ctest under Wine in a fresh prefix with the null
# graphics driver (windows, messages and task dialogs work without X).
# usage: wine-ctest.sh BUILD_TREE [ctest arguments, e.g. -R url_test]
set -euo pipefail
usage="usage: wine-ctest.sh BUILD_TREE [ctest arguments]"
build=${1:-}
if [ -z "$build" ] || [ ! -f "$build/CTestTestfile.cmake" ]; then
  echo "wine-ctest.sh: ${build:-no tree named}${build:+ is no built Windows tree (bash scripts/build.sh windows makes build/windows)}" >&2
  echo "$usage" >&2
  exit 2
fi
shift
prefix=$(mktemp -d /tmp/skelvane-wine.XXXXXX)
export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  rm -rf "$prefix"
}
trap cleanup EXIT
wine=/usr/lib/wine/wine64
# A persistent server, started first, keeps the prefix's system processes
# (started here with their output on /dev/null) alive for every test: no test
# pays Wine's start-up again, and none holds ctest's output pipes open.
wineserver -p </dev/null >/dev/null 2>&1
$wine wineboot -i </dev/null >/dev/null 2>&1
$wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
# The desktop process started during the boot kept the driver it found then;
# restart the prefix so that it and every window use the null driver, and
# bring the desktop up here, not inside the first test.
wineserver -k
wineserver -w
wineserver -p </dev/null >/dev/null 2>&1
# The desktop process ends a moment after its last user; the next test to
# open a window would start it again, and it would keep that test's output
# pipes open until the end of the run. A window of our own (an idle notepad
# on the null driver) keeps the first desktop in use throughout.
$wine notepad.exe </dev/null >/dev/null 2>&1 &
$wine rundll32.exe user32.dll,GetDesktopWindow </dev/null >/dev/null 2>&1
ctest --test-dir "$build" --output-on-failure "$@"
