#!/usr/bin/env bash
# Builds the libraries of the web build -- zlib, libpng, FreeType, SDL2,
# SDL2_mixer (WAVE, and MP3 through its built-in decoder) and SDL2_ttf -- as
# static WebAssembly libraries with Debian's emscripten, from Debian's own
# source packages of the versions this machine runs (fetched through a
# private apt configuration: fetch_debian_sources in tools/lib.sh). Nothing
# is fetched by the toolchain: no emscripten ports are used.
#
# emscripten keeps its C and C++ runtimes in a cache, and builds there any it
# lacks; Debian's package ships that cache, built, under /usr, where a user
# cannot write. EM_CACHE points emscripten at a writable one beside the
# libraries: a tree of links to Debian's files, so what the package built is
# used as it is. Both are kept outside the checkout, keyed by the
# source versions, this script and emscripten's version:
#   ${XDG_CACHE_HOME:-$HOME/.cache}/torvalen/web-deps/KEY      the prefix
#   ${XDG_CACHE_HOME:-$HOME/.cache}/torvalen/web-deps/KEY/em-cache
# A second run with the same key only prints it. The prefix is the last line
# of the output; builds against it set EM_CACHE=PREFIX/em-cache.
#   tools/web_deps.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

source tools/lib.sh

install_missing emscripten nodejs cmake ninja-build pkg-config dpkg-dev \
  libsdl2-2.0-0 libsdl2-mixer-2.0-0 libsdl2-ttf-2.0-0 libfreetype6 libpng16-16 zlib1g

mapfile -t sources < <(installed_sources zlib1g libpng16-16 libfreetype6 libsdl2-2.0-0 libsdl2-mixer-2.0-0 libsdl2-ttf-2.0-0)

cache=${XDG_CACHE_HOME:-$HOME/.cache}/torvalen/web-deps
started=$SECONDS
deps_prefix "$cache" < <(
  printf '%s\n' "${sources[@]}"
  cat "$root/tools/web_deps.sh"
  dpkg-query -W -f='${Version}\n' emscripten
)

fetch_debian_sources "$cache/apt" "$work/src" "$log" "${sources[@]}" || deps_fail "no source of $fetch_failed could be fetched"
built=("${fetched_sources[@]}")

# Built in place (the prefix is written into pkg-config and CMake files);
# only a finished build gets the .complete mark.
stage=$prefix
rm -rf "$stage"
mkdir -p "$stage/em-cache"
cp -rs /usr/share/emscripten/cache/. "$stage/em-cache"
rm -f "$stage/em-cache/cache.lock"
export EM_CACHE=$stage/em-cache

# Builds and installs one unpacked source folder with CMake, for WebAssembly.
build() {
  local name=$1 folder
  shift
  folder=$(unpacked_source "$name" "$work/src")
  [[ -n $folder ]] || deps_fail "no unpacked source of $name"
  echo "Building $(basename "$folder")" >&2
  {
    emcmake cmake -S "$folder" -B "$work/build-$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$stage" -DCMAKE_FIND_ROOT_PATH="$stage" -DCMAKE_PREFIX_PATH="$stage" \
      -DBUILD_SHARED_LIBS=OFF "$@" &&
      cmake --build "$work/build-$name" -j"$jobs" &&
      cmake --install "$work/build-$name"
  } >>"$log" 2>&1 || deps_fail "building $name failed"
}

# zlib's CMake build always makes its shared library too, which wants the
# Windows resource file Debian's source leaves out; its own configure script
# builds the static library alone.
folder=$(unpacked_source zlib "$work/src")
[[ -n $folder ]] || deps_fail "no unpacked source of zlib"
echo "Building $(basename "$folder")" >&2
(cd "$folder" && emconfigure ./configure --static --prefix="$stage" && emmake make -j"$jobs" libz.a &&
  emmake make install) >>"$log" 2>&1 || deps_fail "building zlib failed"
build libpng1.6 -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
  -DZLIB_LIBRARY="$stage/lib/libz.a" -DZLIB_INCLUDE_DIR="$stage/include"
build freetype -DFT_REQUIRE_ZLIB=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON \
  -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON -DZLIB_LIBRARY="$stage/lib/libz.a" -DZLIB_INCLUDE_DIR="$stage/include"
build libsdl2 -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF
build libsdl2-mixer -DSDL2MIXER_VENDORED=OFF -DSDL2MIXER_SAMPLES=OFF \
  -DSDL2MIXER_WAVE=ON -DSDL2MIXER_MP3=ON -DSDL2MIXER_MP3_DRMP3=ON -DSDL2MIXER_MP3_MPG123=OFF \
  -DSDL2MIXER_CMD=OFF -DSDL2MIXER_FLAC=OFF -DSDL2MIXER_MOD=OFF -DSDL2MIXER_MIDI=OFF -DSDL2MIXER_OPUS=OFF \
  -DSDL2MIXER_VORBIS=OFF -DSDL2MIXER_WAVPACK=OFF
build libsdl2-ttf -DSDL2TTF_VENDORED=OFF -DSDL2TTF_SAMPLES=OFF -DSDL2TTF_HARFBUZZ=OFF

# SDL2_mixer's and SDL2_ttf's CMake builds install no pkg-config files for
# emscripten, only CMake packages; the game's build finds its libraries with
# pkg-config, so the files are written here, for the libraries just built.
for library in SDL2_mixer SDL2_ttf; do
  version=$(sed -n 's/^set(PACKAGE_VERSION "\([0-9.]*\)")$/\1/p' "$stage/lib/cmake/$library/${library}ConfigVersion.cmake")
  [[ -n $version ]] || deps_fail "no version of $library in its CMake package"
  requires=sdl2
  [[ $library == SDL2_ttf ]] && requires="sdl2 freetype2"
  printf '%s\n' "prefix=$stage" "Name: $library" "Description: $library for WebAssembly" "Version: $version" \
    "Requires: $requires" "Libs: -L\${prefix}/lib -l$library" "Cflags: -I\${prefix}/include/SDL2" \
    >"$stage/lib/pkgconfig/$library.pc"
done

printf '%s\n' "${built[@]}" >"$stage/sources.txt"
touch "$stage/.complete"
echo "Built in $((SECONDS - started)) s" >&2
echo "$prefix"
