#!/usr/bin/env bash
# The web package played in Debian's chromium, headless (page_test.js says
# what is checked), served by python3's own web server from fresh folders:
# the package as unzipped, and the same without data.dat. REFERENCE_SIM,
# this machine's torvalen-sim, gives the frames the page's scripted run must
# show; its PLAY_DIR holds data.dat.
#   tests/web/page_test.sh ZIP REFERENCE_SIM PLAY_DIR SHOTS_DIR
# puppeteer-core, pinned by package-lock.json, is installed with npm ci into
# SHOTS_DIR/../page-test-modules; no browser is downloaded.
set -euo pipefail
[[ $# -eq 4 ]] || { echo "usage: tests/web/page_test.sh ZIP REFERENCE_SIM PLAY_DIR SHOTS_DIR" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
zip=$(realpath "$1") sim=$(realpath "$2") play=$(realpath "$3") shots=$(realpath -m "$4")
title=$here/../../assets/data/graphics/title.png
modules=$(dirname "$shots")/page-test-modules

work=$(mktemp -d)
servers=()
cleanup() {
  local pid
  for pid in "${servers[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$modules" "$shots"
cp "$here/package.json" "$here/package-lock.json" "$modules/"
if ! cmp -s "$here/package-lock.json" "$modules/node_modules/.package-lock.json.installed" 2>/dev/null; then
  (cd "$modules" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
  cp "$here/package-lock.json" "$modules/node_modules/.package-lock.json.installed"
fi

mkdir -p "$work/site"
(cd "$work/site" && python3 -m zipfile -e "$zip" .)
site=$(find "$work/site" -mindepth 1 -maxdepth 1 -type d | head -1)
cp -r "$site" "$work/no-data"
rm "$work/no-data/data.dat"

# Serves FOLDER on a free port of this machine, which it puts in port.
serve() {
  local log=$work/server-${#servers[@]}.log
  port=
  python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$1" >"$log" 2>&1 &
  servers+=($!)
  for _ in $(seq 100); do
    port=$(sed -n 's/.* port \([0-9]*\) .*/\1/p' "$log" | head -1)
    [[ -n $port ]] && break
    sleep 0.1
  done
  [[ -n $port ]] || { echo "the web server did not start: $(cat "$log")" >&2; exit 1; }
}
# The scripted run: the seed, the key script (torvalen-sim's lines, joined
# by ";") and the passes whose frames are held against torvalen-sim's.
seed=3 keys="2 enter;3 -;40 left;100 up,right,slow;160 -" passes=2,3,60,200
mkdir -p "$work/reference"
tr ';' '\n' <<<"$keys" >"$work/keys.txt"
shot_options=()
for pass in ${passes//,/ }; do
  shot_options+=(--shot "$pass:$work/reference/$pass.png")
done
(cd "$play" && "$sim" --seed "$seed" --frames 200 --input "$work/keys.txt" "${shot_options[@]}")

serve "$work/no-data"
port_without_data=$port
serve "$site"

NODE_PATH=$modules/node_modules node "$here/page_test.js" "http://127.0.0.1:$port/" \
  "http://127.0.0.1:$port_without_data/" "$title" "$shots" "$seed" "$keys" "$passes" "$work/reference" "$sim" "$play"
