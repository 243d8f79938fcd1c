#!/usr/bin/env bash
# Installs the Debian packages of one or more roads, only those missing:
#   install-deps.sh [--print] [ROAD...]
# Roads: linux (build the Linux client: build.sh linux, release.sh linux),
# run (linux and a virtual display: run.sh), windows (cross-build the Windows
# client and run its tests under Wine: build.sh windows, release.sh windows),
# all (everything scripts/test.sh needs; the default). --print lists the
# road's packages and installs nothing.
set -euo pipefail
source "$(dirname "$0")/common.sh"
usage="usage: install-deps.sh [--print] [linux|run|windows|all ...]"

# Every road: the build tools.
base=(build-essential cmake ninja-build pkg-config git ca-certificates python3)
# The Linux build; its tree has unit tests and benchmarks, so GoogleTest and
# the benchmark library are part of it.
linux=(googletest libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  libicu-dev zlib1g-dev libgcrypt20-dev libcurl4-openssl-dev libgtk-3-dev libwebkit2gtk-4.1-dev)
# run.sh on a machine without a display: Xvfb, a window manager, a screenshot.
display=(xvfb xauth x11-utils imagemagick openbox)
# The cross build (GoogleTest's sources are compiled with it) and Wine.
windows=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev libgcrypt-mingw-w64-dev
  nlohmann-json3-dev googletest wine wine64)
# The rest of the test command: the end-to-end tools, the page tests'
# browser, the formatter and the sanitizer build.
tests=(xdotool xsettingsd minisign curl openssl chromium xdg-utils clang-14 clang-format-14 libclang-rt-14-dev)

print=
roads=()
for arg in "$@"; do
  case "$arg" in
    --print) print=1 ;;
    linux | run | windows | all) roads+=("$arg") ;;
    *) echo "install-deps.sh: unknown road '$arg'" >&2; echo "$usage" >&2; exit 2 ;;
  esac
done
[ ${#roads[@]} -gt 0 ] || roads=(all)

packages=("${base[@]}")
for road in "${roads[@]}"; do
  case "$road" in
    linux) packages+=("${linux[@]}") ;;
    run) packages+=("${linux[@]}" "${display[@]}") ;;
    windows) packages+=("${windows[@]}") ;;
    all) packages+=("${linux[@]}" "${display[@]}" "${windows[@]}" "${tests[@]}") ;;
  esac
done
mapfile -t packages < <(printf '%s\n' "${packages[@]}" | awk '!seen[$0]++')
if [ -n "$print" ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

# One query for all: the installed ones, by name.
mapfile -t installed < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null |
  awk '$2 == "install" && $3 == "ok" && $4 == "installed" {print $1}')
missing=()
for p in "${packages[@]}"; do
  [[ " ${installed[*]} " == *" $p "* ]] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing ${#missing[@]} packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt_opts=(-o DPkg::Lock::Timeout=600 -y -q --no-install-recommends)
  if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
  "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q
  "${sudo[@]}" apt-get install "${apt_opts[@]}" "${missing[@]}"
fi

# The Windows build restores the web view SDK from NuGet (CMake runs the
# restore into the build tree) with the .NET SDK, which is no Debian package.
# The Linux build, run.sh and the Linux tests need none of it; the note says
# so on every road.
if ! command -v dotnet >/dev/null; then
  echo "note: $dotnet_missing"
fi
