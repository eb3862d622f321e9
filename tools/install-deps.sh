#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build, the virtual board and the tests need and
# the machine lacks. Quiet when everything is there.
set -euo pipefail
packages=(
  cmake make g++ pkg-config
  gcc-arm-none-eabi binutils-arm-none-eabi
  libunicorn-dev libelf-dev libdw-dev libyaml-cpp-dev libpng-dev libgif-dev libsdl2-dev
  libgtest-dev googletest
  librsvg2-bin fonts-dejavu-core
  gdb-multiarch openocd xvfb xauth
  python3-jsonschema python3-yaml libxml2-utils
  clang libclang-rt-14-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing from Debian: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
