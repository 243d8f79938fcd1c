#!/usr/bin/env bash
# Configures and builds one tree: build.sh linux|windows|fuzz [extra cmake args].
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=$1; shift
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
if [ -n "${CI:-}" ]; then args+=(-DSKELVANE_WERROR=ON); fi
cmake "${args[@]}" "$@" >/dev/null
cmake --build "$build" -j "${SKELVANE_JOBS:-$(nproc)}"
