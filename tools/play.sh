#!/usr/bin/env bash
# Set-up, build, and play: the game runs from build/play, which holds data.dat
# (the packed assets) and no loose data/ folder.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
cd build/play
exec ../bin/torvalen
