#!/usr/bin/env bash
# Saves the golden frames anew from the game as it now draws, after a change
# meant to change the picture (art, font, layout). Look at every frame before
# committing it: the test takes whatever is here as right.
#
#   tests/game/golden/regenerate.sh [BUILD_DIR]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../../build}" && pwd)
arguments=()
last=0
count=0
while read -r pass file _; do
  [[ -z "$pass" || "$pass" == \#* ]] && continue
  arguments+=(--shot "$pass:$here/$file")
  count=$((count + 1))
  if ((pass > last)); then last=$pass; fi
done <"$here/frames.txt"
cd "$build/play"
"$build/bin/torvalen-sim" --seed 20261213 --input "$here/../scripts/two_runs.txt" \
  --frames "$last" "${arguments[@]}"
echo "saved $count frames in $here; look at each before committing"
