#!/usr/bin/env bash
# Configures and builds one tree: build.sh linux|windows|fuzz [-DNAME=value ...].
# SKELVANE_TARGETS="a b" builds only those targets; SKELVANE_CONFIGURE_ONLY=1
# stops after the configure; SKELVANE_JOBS caps the build jobs (default: one
# per core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/common.sh"
usage="usage: build.sh linux|windows|fuzz [-DNAME=value ...]"
kind=${1:-}
case "$kind" in
  linux | windows | fuzz) shift ;;
  "") echo "build.sh: no tree named" >&2; echo "$usage" >&2; exit 2 ;;
  *) echo "build.sh: unknown tree '$kind'" >&2; echo "$usage" >&2; exit 2 ;;
esac
for arg in "$@"; do
  [[ $arg == -D?* ]] || { echo "build.sh: '$arg' is no -D setting" >&2; echo "$usage" >&2; exit 2; }
done
build=${SKELVANE_BUILD_DIR:-$root/build}/$kind
args=(-G Ninja -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=${SKELVANE_BUILD_TYPE:-RelWithDebInfo})
if [ "$kind" = windows ]; then
  args+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-posix.cmake" -DSKELVANE_BENCHMARKS=OFF)
fi
# fuzz: the whole Linux build with Clang, the sanitizers and the fuzz
# programs (ctest -L fuzz).
if [ "$kind" = fuzz ]; then
  args+=(-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DSKELVANE_FUZZ=ON -DSKELVANE_BENCHMARKS=OFF)
fi
# Warnings are errors when CI is set, as CI systems set it, and only then:
# given on every run, so a tree never keeps a value from an earlier one (an
# -D argument still decides).
args+=(-DSKELVANE_WERROR=$([ -n "${CI:-}" ] && echo ON || echo OFF))
cmake "${args[@]}" "$@" >/dev/null
settings_note "$build" "$@"
if [ -n "${SKELVANE_CONFIGURE_ONLY:-}" ]; then exit 0; fi
targets=()
for target in ${SKELVANE_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$build" -j "${SKELVANE_JOBS:-$(nproc)}" "${targets[@]}"
