#!/usr/bin/env bash
# Set-up, build and the test suite, in stages; `tools/test.sh --list` names
# them. With no stage named it runs every stage in order, as CI does;
# otherwise the stages named, still in that order. Every run starts with
# the set-up, which installs what is missing. A stage builds what it needs,
# so each also runs alone on a fresh clone.
#   tools/test.sh [STAGE...]
#   tools/test.sh --list
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib.sh
jobs=$(nproc)

# Name and one line about each stage, in the order they run.
stages=(
  setup "the Debian packages that are missing (tools/setup.sh); runs before any other stage too"
  format "one formatting style (.clang-format) for every C and C++ source"
  archive-only "the archive built and tested without SDL, fontconfig or libpng (build-archive-only/)"
  build "the normal build and its whole suite (build/)"
  bench "every benchmark's --quick run, its results checked (not its times), without a window"
  deb "the Debian packages, lintian's verdict, the game played from them (build/dist/)"
  old-cpus "the decoder and handle tests under qemu-x86_64 on CPUs without AVX and without AVX-512"
  arm64 "the ARM64 build under qemu-aarch64 against this one, and its Debian packages"
  windows "the Windows build under wine against this one, and its zip and installer"
  web "the WebAssembly build: torvalen-sim under nodejs against this one, the page's zip played in chromium"
  sanitize "the suite under AddressSanitizer and UndefinedBehaviorSanitizer, Debug (build-sanitize/)"
  fuzz "20 seconds of every fuzz target (build-fuzz/)"
)

usage() {
  echo "usage: tools/test.sh [STAGE...] | --list" >&2
  exit 2
}

list() {
  local i
  for ((i = 0; i < ${#stages[@]}; i += 2)); do
    printf '%-13s %s\n' "${stages[i]}" "${stages[i + 1]}"
  done
}

# The real-window tests (label "window") depend on an X server's timing and
# now and then miss it, so one that fails is run once more; a fault that fails
# twice still stops CI. Every other test runs once.
run_tests() {
  ctest --test-dir "$1" --output-on-failure -j"$jobs" -LE window
  ctest --test-dir "$1" --output-on-failure -j"$jobs" -L window --repeat until-pass:2
}

configure_build() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
}

# The sanitizers' options, for the sanitizer build's tests and the fuzz targets.
sanitizer_options() {
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
}

stage_setup() {
  tools/setup.sh
}

stage_format() {
  git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format-16 --dry-run -Werror
}

# The archive alone, as on a machine without SDL, fontconfig or libpng:
# pkg-config finds nothing and PNG is not searched for. Its tests pass, and
# torvalen-archive needs none of those libraries. A compiler cache, where
# there is one, serves the archive's sources to both builds.
stage_archive-only() {
  local no_packages
  no_packages=$(mktemp -d)
  PKG_CONFIG_LIBDIR=$no_packages PKG_CONFIG_PATH= cmake --no-warn-unused-cli -S . -B build-archive-only -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVALEN_ARCHIVE_ONLY=ON -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON \
    "${ccache_launcher[@]}"
  rmdir "$no_packages"
  cmake --build build-archive-only -j"$jobs"
  ctest --test-dir build-archive-only --output-on-failure -j"$jobs"
  if readelf -d build-archive-only/bin/torvalen-archive | grep NEEDED | grep -Ei 'sdl|fontconfig|png'; then
    echo "torvalen-archive needs a library of the platform layer" >&2
    exit 1
  fi
}

stage_build() {
  configure_build
  cmake --build build -j"$jobs"
  run_tests build
}

# A benchmark checks every result it times and ends with status 1 on a wrong
# one, so none can rot unseen; times on a shared CI machine mean nothing
# here and are not judged.
stage_bench() {
  configure_build >/dev/null
  tools/bench.sh --quick --no-window build
}

# The Debian packages as a packager builds them from the tree, lintian's
# verdict on them, and the game played from their unpacked files.
stage_deb() {
  tools/package.sh deb build/dist
  window_check bash tests/install/installed_test.sh deb build/dist assets/data/graphics/title.png
}

# The decoder picks its build by the CPU: without AVX (Nehalem) it must run
# the portable build, with AVX2 and no AVX-512 (Haswell) the AVX2 build.
stage_old-cpus() {
  configure_build >/dev/null
  cmake --build build -j"$jobs" --target archive_tests
  local cpu_build
  for cpu_build in Nehalem:portable Haswell:AVX2; do
    echo "Decoder and handle tests under qemu-x86_64 -cpu ${cpu_build%%:*}"
    (cd build/tests/archive && TORVALEN_EXPECTED_DECODER=${cpu_build#*:} \
      qemu-x86_64 -cpu "${cpu_build%%:*}" ../../bin/archive_tests --gtest_brief=1 \
      --gtest_filter='ArchiveDecode.*:LayerTest.*')
  done
}

# The ARM64 build under qemu-aarch64: its archive tests, data.dat packed to
# the same bytes, and torvalen-sim giving the same traces and frames. Then
# the ARM64 Debian packages, cross-built with the :arm64 packages that
# installs: their fields, files and programs, lintian's verdict, and their
# torvalen-sim against this machine's.
stage_arm64() {
  tools/cross.sh arm64
  tools/package.sh arm64 build/dist
  bash tests/install/installed_test.sh deb-arm64 build/dist "$PWD/build"
}

# The Windows build under wine: its archive tests, data.dat packed to the
# same bytes, torvalen-sim giving the same traces and frames, and the game's
# question box and title window on a virtual display. Then the Windows
# packages, a Release build zipped and made an installer, checked under wine
# in a prefix of their own: the zip, the silent install, the installed
# torvalen-sim.exe against this machine's and the installed game, the silent
# uninstall leaving nothing behind.
stage_windows() {
  tools/cross.sh windows
  tools/package.sh windows build/dist
  bash tests/install/windows_package_test.sh build/dist "$PWD/build"
}

# The web build: the page's frame clock against displays of several rates;
# torvalen-sim in WebAssembly under nodejs giving this
# machine's traces and frames; then the page's zip, served as a static site
# and played in Debian's chromium, headless, by keys alone (its pictures are
# kept in build-web/page-shots/).
stage_web() {
  node tests/web/frame_clock_test.js
  tools/cross.sh web
  tools/package.sh web build-web/dist build-web
  bash tests/web/page_test.sh build-web/dist/torvalen-*-web.zip build/bin/torvalen-sim build/play build-web/page-shots
}

# In Debug, which is also where the decoder_symbols check can see inline
# helpers.
stage_sanitize() {
  sanitizer_options
  cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTORVALEN_SANITIZE=ON -DTORVALEN_BENCH=OFF
  cmake --build build-sanitize -j"$jobs"
  run_tests build-sanitize
}

stage_fuzz() {
  sanitizer_options
  fuzz/run.sh 20
}

if [[ $# -eq 1 && $1 == --list ]]; then
  list
  exit 0
fi
for wanted in "$@"; do
  known=0
  for ((i = 0; i < ${#stages[@]}; i += 2)); do
    [[ ${stages[i]} == "$wanted" ]] && known=1
  done
  if [[ $known -eq 0 ]]; then
    printf "tools/test.sh: no stage named %q; the stages:\n" "$wanted" >&2
    list >&2
    usage
  fi
done

for ((i = 0; i < ${#stages[@]}; i += 2)); do
  stage=${stages[i]}
  if [[ $# -gt 0 && $stage != setup ]]; then
    run=0
    for wanted in "$@"; do [[ $wanted == "$stage" ]] && run=1; done
    [[ $run -eq 1 ]] || continue
  fi
  echo "=== tools/test.sh: $stage"
  "stage_$stage"
done
