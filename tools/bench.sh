#!/usr/bin/env bash
# Builds and runs every benchmark, then prints one table of their figures,
# headed by the machine, the compiler, the build type, the libraries and the
# commit; docs/performance.md is made from it. A benchmark that fails a
# check of its results, or gives no figure, fails the script (after the
# table). The benchmarks' whole outputs are kept in BUILD/bench-output. The
# window runs take SDL's dummy sound driver, so that every machine mixes
# the game's sound alike and the kit floor opens the same device as the game.
#   tools/bench.sh [--quick] [--no-window] [BUILD]   (BUILD: build)
#     --quick      every benchmark's --quick (a minute or two in all)
#     --no-window  leave out the real-window figures; without it they run on
#                  $DISPLAY, or on an Xvfb server of their own without one
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

quick=()
window=1
build=build
for argument in "$@"; do
  case $argument in
    --quick) quick=(--quick) ;;
    --no-window) window=0 ;;
    -*) echo "usage: tools/bench.sh [--quick] [--no-window] [BUILD]" >&2; exit 2 ;;
    *) build=$argument ;;
  esac
done

if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
targets=(archive_bench decode_bench pack_bench layer_bench game_bench frame_bench startup_bench kit_floor data_dat)
[[ $window -eq 1 ]] && targets+=(kit_window_probe)
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" >&2
build=$(cd "$build" && pwd)
output=$build/bench-output
rm -rf "$output"
mkdir -p "$output"

if [[ $window -eq 1 ]] && [[ -z ${DISPLAY:-} ]]; then
  if command -v Xvfb >/dev/null; then
    # shellcheck source=tests/xvfb_support.sh
    source tests/xvfb_support.sh
    window_test_start
    start_xvfb 1280x1024
  else
    echo "no display and no Xvfb: the real-window figures are left out" >&2
    window=0
  fi
fi

# Each run: a name for its output file, the folder it runs in, the command.
q=${quick[*]:+ ${quick[*]}}
runs=(
  "archive|.|$build/bin/archive_bench$q"
  "decode|.|$build/bin/decode_bench$q"
  "pack|.|$build/bin/pack_bench$q"
  "layer|.|$build/bin/layer_bench$q"
  "game|$build/play|$build/bin/game_bench$q"
  "startup|$build/play|$build/bin/startup_bench$q"
)
if [[ $window -eq 1 ]]; then
  runs+=(
    "frame|$build/play|env SDL_AUDIODRIVER=dummy $build/bin/frame_bench$q"
    "startup-window|$build/play|env SDL_AUDIODRIVER=dummy $build/bin/startup_bench$q --window"
    "window-rate|.|tests/kit/window/frame_rate.sh $build/bin/kit_window_probe$q"
  )
else
  runs+=("frame|$build/play|$build/bin/frame_bench$q --no-window")
fi

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
failed=()
for run in "${runs[@]}"; do
  IFS='|' read -r name folder command <<<"$run"
  echo "== $name: $command" >&2
  status=0
  # shellcheck disable=SC2086 # the command is words
  (cd "$folder" && $command) >"$output/$name.txt" 2>&1 || status=$?
  if [[ $status -ne 0 ]]; then
    failed+=("$name (exit $status)")
    grep -E 'FAILED|FAIL:' "$output/$name.txt" >&2 || tail -n 5 "$output/$name.txt" >&2
  elif ! grep -q '^figure ' "$output/$name.txt"; then
    failed+=("$name (no figure)")
  fi
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)
libraries=""
for module in sdl2 SDL2_mixer SDL2_ttf libpng zlib liblz4 fontconfig; do
  libraries+="${libraries:+, }$module $(pkg-config --modversion "$module" 2>/dev/null || echo '?')"
done
commit=$(git rev-parse --short=12 HEAD)
git diff --quiet HEAD || commit+=" with uncommitted changes"

echo "Machine: $cpu, $(nproc) cores; load average $load_before before, $load_after after"
echo "Compiler: $("$cxx" --version | head -n1)"
echo "Build type: $build_type"
echo "Libraries: $libraries"
echo "Commit: $commit"
echo "Run: tools/bench.sh$q$([[ $window -eq 0 ]] && echo ' --no-window'), $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
echo "| Figure | Value | Command (from) |"
echo "|---|---|---|"
for run in "${runs[@]}"; do
  IFS='|' read -r name folder command <<<"$run"
  shown=${command//$build/${build#"$root"/}}
  from=${folder//$build/${build#"$root"/}}
  while read -r _ figure value; do
    echo "| \`$figure\` | $value | \`$shown\` ($from) |"
  done < <(grep '^figure ' "$output/$name.txt" || true)
done

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "FAILED: ${failed[*]} (outputs in $output)" >&2
  exit 1
fi
