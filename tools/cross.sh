#!/usr/bin/env bash
# Builds Torvalen for another platform with Debian's cross tools and checks
# it where it runs: its archive tests, data.dat packed to the same bytes, and
# torvalen-sim giving the same traces and frames as this machine's build.
#   tools/cross.sh arm64     64-bit ARM Linux (build-arm64), run under qemu-aarch64
#   tools/cross.sh windows   64-bit Windows (build-win64, programs in bin/), run
#                            under wine, against the libraries tools/windows_deps.sh
#                            builds (their DLLs stay in its prefix's bin/)
#   tools/cross.sh web       WebAssembly (build-web: the page's torvalen.js and
#                            .wasm, torvalen-sim.js run under nodejs), against the
#                            libraries tools/web_deps.sh builds
# Installs what it needs (safe to run again). The reference is the normal
# build in build/, made here if it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

usage() {
  echo "usage: tools/cross.sh arm64|windows|web" >&2
  exit 2
}
[[ $# -eq 1 ]] || usage

source tools/lib.sh

# torvalen-sim replays and draws what the other build ran; game_frame_watch
# sees its game's frames (tests/game/whole_run.sh).
reference_build() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j"$jobs" --target torvalen-sim game_frame_watch data_dat
}

arm64() {
  dpkg --print-foreign-architectures | grep -qx arm64 || "${as_root[@]}" dpkg --add-architecture arm64
  # libjack-dev:arm64 keeps apt from trading the JACK library that the
  # amd64 SDL2_mixer development files brought for another one.
  install_missing qemu-user crossbuild-essential-arm64 \
    libsdl2-dev:arm64 libsdl2-mixer-dev:arm64 libsdl2-ttf-dev:arm64 \
    libpng-dev:arm64 zlib1g-dev:arm64 libgtest-dev:arm64 libjack-dev:arm64
  reference_build
  # Test discovery runs at test time: the build itself runs no test program.
  cmake -S . -B build-arm64 -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake -DTORVALEN_BENCH=OFF \
    -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST
  cmake --build build-arm64 -j"$jobs" --target torvalen torvalen-sim archive_tests kit_pacing_tests data_dat

  local emulator="qemu-aarch64 -L /"
  echo "Archive tests under qemu-aarch64"
  (cd build-arm64/tests/archive && $emulator ../../bin/archive_tests --gtest_brief=1)
  echo "Frame pacing and the system's waits under qemu-aarch64"
  $emulator build-arm64/bin/kit_pacing_tests --gtest_brief=1
  python3 tests/archive/independent_archive_test.py build-arm64/tests/archive/torvalen-archive.sh --emulated
  echo "data.dat packed on arm64 against x86-64"
  cmp build/play/data.dat build-arm64/play/data.dat
  echo "torvalen-sim on arm64 against x86-64"
  python3 tests/game/same_frames.py "$(printf %q "$PWD/build/bin/torvalen-sim")" build/play \
    "$emulator $(printf %q "$PWD/build-arm64/bin/torvalen-sim")" build-arm64/play
  # The game itself in a window under qemu-aarch64, a whole run played as a
  # player plays it; emulation sets its pace, so its check is the replay:
  # this machine's torvalen-sim gives the same ending, score and picture.
  echo "A whole run of the ARM64 game in a window, replayed on x86-64"
  window_check bash tests/game/whole_run.sh arm64 build-arm64/bin/torvalen build-arm64/play \
    build/bin/torvalen-sim build/play build/bin/game_frame_watch build-arm64/whole-runs --no-timing
}

# Ctrl-C typed on a terminal (script gives the run one, which wine makes
# the program's console) while torvalen-sim.exe runs without end: it must
# stop as on SIGINT, exit 130, with every pass it ran in its trace, the last
# line whole. The key goes once the trace shows the run has started.
sim_stops_on_ctrl_c() {
  local trace=build-win64/ctrl-c-trace.csv status=0 i
  rm -f "$trace"
  {
    for i in $(seq 600); do
      [[ -s $trace ]] && break
      sleep 0.1
    done
    sleep 1
    printf '\003'
  } | (cd build-win64/play && script -qec "wine ../bin/torvalen-sim.exe --seed 1 --trace ../ctrl-c-trace.csv" /dev/null) \
    >/dev/null || status=$?
  if [[ $status -ne 130 || $(wc -l <"$trace") -lt 2 || $(tail -c1 "$trace" | od -An -c | tr -d ' ') != '\n' ]]; then
    echo "torvalen-sim.exe on Ctrl-C: exit $status, trace of $(wc -l <"$trace") lines" >&2
    exit 1
  fi
}

# Paths with letters outside the ANSI code page (a folder named ゲーム):
# torvalen-sim.exe reads its key script and writes its trace, a frame and
# the replay of the session's first run (written whole, by MoveFileExW)
# there, and the trace and the replay are the Linux build's. wine hands the
# program its command line from this locale, which must be UTF-8 for the
# name to arrive.
sim_takes_unicode_paths() {
  local folder=build-win64/ゲーム seed=20261213 frames=1100
  rm -rf "$folder"
  mkdir -p "$folder"
  cp tests/game/scripts/two_runs.txt "$folder/キー.txt"
  (cd build/play && ../bin/torvalen-sim --seed $seed --frames $frames --rocks \
    --input ../../tests/game/scripts/two_runs.txt --trace ../../build-win64/linux-trace.csv \
    --record ../../build-win64/linux.replay)
  (cd build-win64/play && LC_ALL=C.UTF-8 wine ../bin/torvalen-sim.exe --seed $seed --frames $frames --rocks \
    --input ../ゲーム/キー.txt --trace ../ゲーム/軌跡.csv --shot "$frames:../ゲーム/画面.png" \
    --record ../ゲーム/再生.replay)
  cmp build-win64/linux-trace.csv "$folder/軌跡.csv"
  cmp build-win64/linux.replay "$folder/再生.replay"
  [[ -s $folder/画面.png ]] || { echo "torvalen-sim.exe saved no frame in $folder" >&2; exit 1; }
  if compgen -G "$folder/*.tmp" >/dev/null; then
    echo "torvalen-sim.exe left a temporary file in $folder" >&2
    exit 1
  fi
}

# Names in every code page the tool packs, across the two systems: each
# tree packed on Linux and under wine gives the same bytes, each archive
# extracts to the same names on the other system, and cat finds its file
# by the name in capitals with Windows' separator.
archive_names_cross() {
  local folder=build-win64/names entry page name tool=build/bin/torvalen-archive
  local wine_tool="wine build-win64/bin/torvalen-archive.exe"
  for entry in 932:テスト/表ソ能a.txt 949:한글/갵a.txt 936:乗乤/俓b.txt 950:么丱/佢z.txt 65001:テスト/Åé.txt; do
    page=${entry%%:*} name=${entry#*:}
    rm -rf "$folder"
    mkdir -p "$folder/tree/${name%/*}"
    echo "$page" >"$folder/tree/$name"
    "$tool" pack "$folder/tree" "$folder/linux.dat" --code-page "$page" --mtime 0
    $wine_tool pack "$folder/tree" "$folder/windows.dat" --code-page "$page" --mtime 0
    cmp "$folder/linux.dat" "$folder/windows.dat"
    [[ $($wine_tool cat "$folder/linux.dat" "$(tr a-z/ 'A-Z\\' <<<"$name")") == "$page" ]] ||
      { echo "code page $page: cat under wine did not find $name" >&2; exit 1; }
    $wine_tool extract "$folder/linux.dat" "$folder/on-windows"
    "$tool" extract "$folder/windows.dat" "$folder/on-linux"
    diff -r "$folder/tree" "$folder/on-windows"
    diff -r "$folder/tree" "$folder/on-linux"
  done
  rm -rf "$folder"
}

windows() {
  install_missing wine wine64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
  local deps
  deps=$(tools/windows_deps.sh | tail -1)
  reference_build
  # wine in a prefix of the build's own, with the libraries' DLLs on its
  # path; the build runs the archive tool under it to pack data.dat.
  use_wine "$PWD/build-win64/wine" "$deps/bin"
  mkdir -p build-win64
  cmake -S . -B build-win64 -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake -DTORVALEN_WINDOWS_DEPS="$deps" -DTORVALEN_BENCH=OFF \
    -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST
  cmake --build build-win64 -j"$jobs" --target torvalen torvalen-sim torvalen-archive archive_tests \
    kit_pacing_tests data_dat

  echo "Archive tests under wine"
  (cd build-win64/tests/archive && wine ../../bin/archive_tests.exe --gtest_brief=1)
  echo "Frame pacing and the system's waits under wine"
  wine build-win64/bin/kit_pacing_tests.exe --gtest_brief=1
  echo "data.dat packed on Windows against Linux"
  cmp build/play/data.dat build-win64/play/data.dat
  echo "Archive names in every code page, packed and extracted across Linux and Windows"
  archive_names_cross
  echo "torvalen-sim on Windows against Linux"
  python3 tests/game/same_frames.py "$(printf %q "$PWD/build/bin/torvalen-sim")" build/play \
    "wine $(printf %q "$PWD/build-win64/bin/torvalen-sim.exe")" build-win64/play
  echo "torvalen-sim on Windows with paths in a folder named ゲーム"
  sim_takes_unicode_paths
  echo "torvalen-sim on Windows stops on Ctrl-C with its trace whole"
  sim_stops_on_ctrl_c
  # The game itself on a virtual display.
  echo "The Windows game: its question, its title in a window"
  # The question's Japanese text in a font this machine has (IPA Gothic,
  # from tools/setup.sh): wine's own dialog font holds no Japanese letters.
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
    /v Tahoma /t REG_MULTI_SZ /d 'ipag.ttf,IPAGothic' /f >/dev/null
  window_check bash tests/game/windows_window_test.sh build-win64/bin/torvalen.exe assets/data/graphics/title.png \
    build-win64/window-shots
  wineserver -k || true
}

# The web build in build-web: the page's program and torvalen-sim; data.dat
# is packed by this machine's archive tool.
web() {
  # The page's test drives chromium with puppeteer-core, which npm installs
  # (some nodejs builds bring their own npm).
  install_missing emscripten nodejs chromium
  command -v npm >/dev/null || install_missing npm
  local deps
  deps=$(tools/web_deps.sh | tail -1)
  reference_build
  cmake --build build -j"$jobs" --target torvalen-archive
  cmake -S . -B build-web -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-web.cmake \
    -DTORVALEN_WEB_DEPS="$deps" -DTORVALEN_HOST_ARCHIVE_TOOL="$PWD/build/bin/torvalen-archive" \
    -DTORVALEN_TESTS=OFF
  cmake --build build-web -j"$jobs" --target torvalen torvalen-sim data_dat decode_bench
  echo "torvalen-sim in WebAssembly under nodejs against x86-64"
  python3 tests/game/same_frames.py "$(printf %q "$PWD/build/bin/torvalen-sim")" build/play \
    "node $(printf %q "$PWD/build-web/bin/torvalen-sim.js")" build-web/play
  echo "The decoder in WebAssembly under nodejs, its output checked"
  node build-web/bin/decode_bench.js --quick
}

case "$1" in
  arm64) arm64 ;;
  windows) windows ;;
  web) web ;;
  *) usage ;;
esac
