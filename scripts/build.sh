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
# fuzz: the fuzz programs (ctest -L fuzz) with Clang and the sanitizers, and
# the unit tests of their areas. The other areas need a newer Clang than 14
# (std::source_location); their sanitized unit tests come from a GCC tree:
# SKELVANE_BUILD_DIR=build/sanitize bash scripts/build.sh linux -DSKELVANE_SANITIZE=ON
if [ "$kind" = fuzz ]; then
  args+=(-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DSKELVANE_FUZZ=ON -DSKELVANE_BENCHMARKS=OFF
    "-DSKELVANE_ONLY=platform;bridge/core;bridge/scripts;update")
fi
if [ -n "${CI:-}" ]; then args+=(-DSKELVANE_WERROR=ON); fi
cmake "${args[@]}" "$@" >/dev/null
cmake --build "$build" -j "${SKELVANE_JOBS:-$(nproc)}"
