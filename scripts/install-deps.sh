#!/usr/bin/env bash
# Installs what the builds and tests need from Debian, only what is missing.
set -euo pipefail
source "$(dirname "$0")/common.sh"

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  googletest libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  libicu-dev zlib1g-dev libgcrypt20-dev libcurl4-openssl-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  xvfb xauth x11-utils imagemagick openbox xdotool xsettingsd python3 minisign curl openssl chromium xdg-utils
  clang-14 clang-format-14
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64
  libz-mingw-w64-dev libgcrypt-mingw-w64-dev
  clang-14 libclang-rt-14-dev
)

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
# The Linux build, run.sh and the Linux tests need none of it.
if ! command -v dotnet >/dev/null; then
  echo "note: $dotnet_missing"
fi
