#!/usr/bin/env bash
# Builds a client to ship: release.sh windows|linux [--symbols] [-DSETTING=value ...]
#
# An optimised build of the client alone, without tests, development checks or
# debug information, in build/release/KIND; the files to ship go to dist/KIND/
# (SKELVANE_BUILD_DIR and SKELVANE_DIST_DIR move the two). With --symbols
# the build keeps debug information, which is moved into dist/KIND-symbols/
# (the shipped executable points at it by name, for debuggers and crash
# tools). -D arguments are build settings (cmake/Settings.cmake), e.g.
# -DSKELVANE_GAME_HOST=play.example.com.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
usage="usage: release.sh windows|linux [--symbols] [-DSETTING=value ...]"
kind=${1:-}
case "$kind" in
  windows) exe=skelvane.exe; tools=x86_64-w64-mingw32- ;;
  linux) exe=skelvane; tools= ;;
  "") echo "release.sh: no client named" >&2; echo "$usage" >&2; exit 2 ;;
  *) echo "release.sh: unknown client '$kind'" >&2; echo "$usage" >&2; exit 2 ;;
esac
shift
symbols=
if [ "${1:-}" = --symbols ]; then symbols=1; shift; fi
for arg in "$@"; do
  [[ $arg == -D?* ]] || { echo "release.sh: '$arg' is no -D setting" >&2; echo "$usage" >&2; exit 2; }
done

dist=${SKELVANE_DIST_DIR:-$root/dist}/$kind
release=${SKELVANE_BUILD_DIR:-$root/build}/release
SKELVANE_BUILD_DIR=$release SKELVANE_TARGETS=skelvane SKELVANE_BUILD_TYPE=$([ -n "$symbols" ] && echo RelWithDebInfo || echo Release) \
  bash scripts/build.sh "$kind" -DSKELVANE_TESTS=OFF -DSKELVANE_BENCHMARKS=OFF -DSKELVANE_DEVELOPMENT_CHECKS=OFF "$@"
built=$release/$kind/src/$exe

rm -rf "$dist" "$dist-symbols"
mkdir -p "$dist"
if [ -n "$symbols" ]; then
  mkdir -p "$dist-symbols"
  "${tools}objcopy" --only-keep-debug "$built" "$dist-symbols/$exe.debug"
  "${tools}objcopy" --strip-debug --strip-unneeded --add-gnu-debuglink="$dist-symbols/$exe.debug" "$built" "$dist/$exe"
else
  "${tools}strip" --strip-all -o "$dist/$exe" "$built"
fi
# The build stamped the bundle type (NSIS) right after the link; stamped again
# here, so the shipped file says it whatever the strip did.
python3 tools/bundle_marker/stamp.py "$dist/$exe" nsis >/dev/null
# The web view's loader is shipped beside the executable when the build has one.
for extra in WebView2Loader.dll; do
  if [ -f "$(dirname "$built")/$extra" ]; then cp "$(dirname "$built")/$extra" "$dist/"; fi
done

echo "Ship the files in $dist:"
(cd "$dist" && ls -l | tail -n +2 | awk '{printf "  %-24s %8.1f MiB\n", $9, $5 / 1048576}')
if [ -n "$symbols" ]; then echo "Debug information (keep, do not ship): $dist-symbols/$exe.debug"; fi
