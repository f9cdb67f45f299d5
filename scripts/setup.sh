#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those missing.
# Every later area adds its packages to PACKAGES below, nowhere else.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev zlib1g-dev libpng-dev libjpeg-dev libgif-dev libbz2-dev libzip-dev
  libfreetype-dev libsdl2-ttf-dev libogg-dev libvorbis-dev libjson-c-dev libbox2d-dev
  libcurl4-openssl-dev libffi-dev libicu-dev fonts-dejavu-core xvfb xauth libx11-dev
  lua5.4 liblua5.4-dev clang libclang-rt-14-dev libgsl-dev libuv1-dev
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
