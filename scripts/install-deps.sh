#!/usr/bin/env bash
# Installs what the builds and tests need from Debian, only what is missing.
set -euo pipefail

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

# The Windows build restores the web view SDK from NuGet (CMake runs the
# restore into the build tree) with the .NET SDK, which is not a Debian package.
if ! command -v dotnet >/dev/null; then
  echo "the .NET SDK (dotnet on PATH) is needed to restore the web view SDK for the Windows build"
  exit 1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt_opts=(-o DPkg::Lock::Timeout=600 -y -q --no-install-recommends)
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q
"${sudo[@]}" apt-get install "${apt_opts[@]}" "${missing[@]}"
