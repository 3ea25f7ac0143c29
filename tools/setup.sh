#!/usr/bin/env bash
# Installs the Debian packages Torvalen needs to build, test and play.
# Safe to run again: only missing packages are installed.
#   tools/setup.sh            build, test and play
#   tools/setup.sh --assets   also the asset generators' tools (Python, PIL, numpy, fonttools,
#                             lame, and the fonts they draw with or subset)
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-dev clang-format-16 python3
  libsdl2-dev libsdl2-mixer-dev libsdl2-ttf-dev
  libpng-dev zlib1g-dev liblz4-dev
  libgtest-dev libbenchmark-dev
  xvfb xfonts-base xdotool imagemagick x11-utils openbox weston libxdamage-dev
  qemu-user
  desktop-file-utils appstream lintian dpkg-dev debhelper file
  nsis wine wine64
)
if [[ "${1:-}" == "--assets" ]]; then
  packages+=(python3 python3-pil python3-numpy python3-fonttools lame
             fontconfig fonts-dejavu-core fonts-ipafont-gothic fonts-mplus)
fi

source "$(dirname "$0")/lib.sh"
install_missing "${packages[@]}"
