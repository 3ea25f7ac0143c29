#!/usr/bin/env bash
# Builds the libraries of the Windows build -- zlib, libpng, FreeType, SDL2,
# SDL2_mixer (WAVE and MP3) and SDL2_ttf -- as DLLs for x86_64-w64-mingw32
# with Debian's MinGW-w64 toolchain, from Debian's own source packages of the
# versions this machine runs.
#
# The sources come through a private apt configuration (fetch_debian_sources
# in tools/lib.sh), so the system's apt state is left as it is.
#
# The result is a prefix (bin/ with the DLLs, include/, lib/ with import
# libraries, pkg-config and CMake files) kept outside the checkout and keyed
# by the source versions, this script, the toolchain file and the compiler:
#   ${XDG_CACHE_HOME:-$HOME/.cache}/torvalen/windows-deps/KEY
# A second run with the same key only prints it. The prefix is the last line
# of the output.
#   tools/windows_deps.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

source tools/lib.sh

# The compilers, and what builds and unpacks the sources.
install_missing g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix cmake ninja-build pkg-config dpkg-dev \
  libsdl2-2.0-0 libsdl2-mixer-2.0-0 libsdl2-ttf-2.0-0 libfreetype6 libpng16-16 zlib1g

# Source package and version of each library as installed here, in build order.
mapfile -t sources < <(installed_sources zlib1g libpng16-16 libfreetype6 libsdl2-2.0-0 libsdl2-mixer-2.0-0 libsdl2-ttf-2.0-0)

cache=${XDG_CACHE_HOME:-$HOME/.cache}/torvalen/windows-deps
started=$SECONDS
deps_prefix "$cache" < <(
  printf '%s\n' "${sources[@]}"
  cat "$root/tools/windows_deps.sh" "$root/cmake/toolchain-mingw64.cmake"
  x86_64-w64-mingw32-gcc-posix --version | head -1
)

fetch_debian_sources "$cache/apt" "$work/src" "$log" "${sources[@]}" || deps_fail "no source of $fetch_failed could be fetched"
built=("${fetched_sources[@]}")

# Built in place (the prefix is written into pkg-config and CMake files);
# only a finished build gets the .complete mark.
stage=$prefix
rm -rf "$stage"
mkdir -p "$stage"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

# Builds and installs one unpacked source folder with CMake.
build() {
  local name=$1 folder
  shift
  folder=$(unpacked_source "$name" "$work/src")
  [[ -n $folder ]] || deps_fail "no unpacked source of $name"
  echo "Building $(basename "$folder")" >&2
  {
    cmake -S "$folder" -B "$work/build-$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" -DTORVALEN_WINDOWS_DEPS="$stage" \
      -DCMAKE_INSTALL_PREFIX="$stage" "${launcher[@]}" "$@" &&
      cmake --build "$work/build-$name" -j"$jobs" &&
      cmake --install "$work/build-$name"
  } >>"$log" 2>&1 || deps_fail "building $name failed"
}

# Debian's zlib source leaves out win32/, whose resource file only gives the
# DLL its version details; the build wants one.
zlib_win32=$(unpacked_source zlib "$work/src")/win32
mkdir -p "$zlib_win32"
cat >"$zlib_win32/zlib1.rc" <<'RC'
#include "zlib.h"
1 VERSIONINFO
FILEVERSION ZLIB_VER_MAJOR, ZLIB_VER_MINOR, ZLIB_VER_REVISION, 0
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904E4"
    BEGIN
      VALUE "FileDescription", "zlib data compression library"
      VALUE "FileVersion", ZLIB_VERSION
    END
  END
END
RC
build zlib -DINSTALL_PKGCONFIG_DIR="$stage/lib/pkgconfig"
build libpng1.6 -DPNG_SHARED=ON -DPNG_STATIC=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF
build freetype -DBUILD_SHARED_LIBS=ON -DFT_REQUIRE_ZLIB=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON \
  -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON
build libsdl2 -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TEST=OFF
build libsdl2-mixer -DBUILD_SHARED_LIBS=ON -DSDL2MIXER_VENDORED=OFF -DSDL2MIXER_SAMPLES=OFF \
  -DSDL2MIXER_WAVE=ON -DSDL2MIXER_MP3=ON -DSDL2MIXER_MP3_DRMP3=ON -DSDL2MIXER_MP3_MPG123=OFF \
  -DSDL2MIXER_CMD=OFF -DSDL2MIXER_FLAC=OFF -DSDL2MIXER_MOD=OFF -DSDL2MIXER_MIDI=OFF -DSDL2MIXER_OPUS=OFF \
  -DSDL2MIXER_VORBIS=OFF -DSDL2MIXER_WAVPACK=OFF
build libsdl2-ttf -DBUILD_SHARED_LIBS=ON -DSDL2TTF_VENDORED=OFF -DSDL2TTF_SAMPLES=OFF -DSDL2TTF_HARFBUZZ=OFF

printf '%s\n' "${built[@]}" >"$stage/sources.txt"
touch "$stage/.complete"
echo "Built in $((SECONDS - started)) s" >&2
echo "$prefix"
