#!/usr/bin/env bash
# Set-up, build and the whole test suite: the archive alone without the
# platform's libraries, the normal build, the Debian packages, the decoder and
# handle tests again on emulated older CPUs, the ARM64 build checked against
# this one (tools/cross.sh) and its Debian packages, the Windows build checked
# against this one too and its zip and installer, then the same suite built
# with AddressSanitizer and UndefinedBehaviorSanitizer (in Debug, which is
# also where the decoder_symbols check can see inline helpers), then a short
# run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
jobs=$(nproc)

# One formatting style (.clang-format) for every C and C++ source.
git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format-16 --dry-run -Werror

# The archive alone, as on a machine without SDL, fontconfig or libpng:
# pkg-config finds nothing and PNG is not searched for. Its tests pass, and
# torvalen-archive needs none of those libraries. A compiler cache, where
# there is one, serves the archive's sources to both builds.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
no_packages=$(mktemp -d)
PKG_CONFIG_LIBDIR=$no_packages PKG_CONFIG_PATH= cmake --no-warn-unused-cli -S . -B build-archive-only -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVALEN_ARCHIVE_ONLY=ON -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON "${launcher[@]}"
rmdir "$no_packages"
cmake --build build-archive-only -j"$jobs"
ctest --test-dir build-archive-only --output-on-failure -j"$jobs"
if readelf -d build-archive-only/bin/torvalen-archive | grep NEEDED | grep -Ei 'sdl|fontconfig|png'; then
  echo "torvalen-archive needs a library of the platform layer" >&2
  exit 1
fi

# The real-window tests (label "window") depend on an X server's timing and
# now and then miss it, so one that fails is run once more; a fault that fails
# twice still stops CI. Every other test runs once.
run_tests() {
  ctest --test-dir "$1" --output-on-failure -j"$jobs" -LE window
  ctest --test-dir "$1" --output-on-failure -j"$jobs" -L window --repeat until-pass:2
}

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
run_tests build

# The Debian packages as a packager builds them from the tree, lintian's
# verdict on them, and the game played from their unpacked files (77: skipped;
# a real-window check, so run once more when it fails).
tools/package.sh deb build/dist
play_deb() { bash tests/install/installed_test.sh deb build/dist assets/data/graphics/title.png || [[ $? -eq 77 ]]; }
play_deb || play_deb

# The decoder picks its build by the CPU: without AVX (Nehalem) it must run
# the portable build, with AVX2 and no AVX-512 (Haswell) the AVX2 build.
for cpu_build in Nehalem:portable Haswell:AVX2; do
  echo "Decoder and handle tests under qemu-x86_64 -cpu ${cpu_build%%:*}"
  (cd build/tests/archive && TORVALEN_EXPECTED_DECODER=${cpu_build#*:} \
    qemu-x86_64 -cpu "${cpu_build%%:*}" ../../bin/archive_tests --gtest_brief=1 \
    --gtest_filter='ArchiveDecode.*:LayerTest.*')
done

# The ARM64 build under qemu-aarch64: its archive tests, data.dat packed to
# the same bytes, and torvalen-sim giving the same traces and frames. Then
# the ARM64 Debian packages, cross-built with the :arm64 packages that
# installs: their fields, files and programs, lintian's verdict, and their
# torvalen-sim against this machine's.
tools/cross.sh arm64
tools/package.sh arm64 build/dist
bash tests/install/installed_test.sh deb-arm64 build/dist "$PWD/build"

# The Windows build under wine: its archive tests, data.dat packed to the
# same bytes, torvalen-sim giving the same traces and frames, and the game's
# question box and title window on a virtual display. Then the Windows
# packages, a Release build zipped and made an installer, checked under wine
# in a prefix of their own: the zip, the silent install, the installed
# torvalen-sim.exe against this machine's and the installed game, the silent
# uninstall leaving nothing behind.
tools/cross.sh windows
tools/package.sh windows build/dist
bash tests/install/windows_package_test.sh build/dist "$PWD/build"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTORVALEN_SANITIZE=ON -DTORVALEN_BENCH=OFF
cmake --build build-sanitize -j"$jobs"
run_tests build-sanitize

fuzz/run.sh 20
