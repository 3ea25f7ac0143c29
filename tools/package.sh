#!/usr/bin/env bash
# Builds Torvalen's packages from the source tree.
#   tools/package.sh deb [OUTPUT_DIR]     the Debian packages (torvalen, torvalen-archive
#                                         and their debug symbols) into OUTPUT_DIR, dist/
#                                         by default, then lintian's verdict on them
#   tools/package.sh arm64 [OUTPUT_DIR]   the same for 64-bit ARM, cross-built with the
#                                         :arm64 packages tools/cross.sh installs
#   tools/package.sh windows [OUTPUT_DIR [BUILD_DIR]]
#                                         torvalen-VERSION-win64.zip and the installer
#                                         torvalen-VERSION-setup.exe (NSIS) for 64-bit
#                                         Windows; BUILD_DIR, when given, is a Windows
#                                         build to package instead of a new one
#   tools/package.sh web [OUTPUT_DIR [BUILD_DIR]]
#                                         torvalen-VERSION-web.zip: the game as a static
#                                         web site (index.html, page.js, torvalen.js and
#                                         .wasm, data.dat, the licences); BUILD_DIR, when
#                                         given, is a web build to package
# VERSION is the Debian changelog's. The builds run on a copy of the tree's
# files (those git tracks, and new ones it does not ignore), so a build folder
# or local clutter never gets in. They need tools/setup.sh's packages
# (debhelper, nsis among them).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tools/lib.sh"

usage() { echo "usage: tools/package.sh deb|arm64 [OUTPUT_DIR] | windows|web [OUTPUT_DIR [BUILD_DIR]]" >&2; exit 2; }
[[ $# -ge 1 && $# -le 3 ]] || usage
[[ $# -le 2 || $1 == windows || $1 == web ]] || usage

# The tree's files, as a checkout would have them.
copy_tree() {
  local into=$1
  mkdir -p "$into"
  if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$root" && git ls-files -z --cached --others --exclude-standard |
       while IFS= read -r -d '' file; do [[ -e $file || -L $file ]] && printf '%s\0' "$file"; done |
       tar --null -T - -cf -) | tar -xf - -C "$into"
  else
    (cd "$root" && tar --exclude=./build\* --exclude=./dist -cf - .) | tar -xf - -C "$into"
  fi
}

# Usage: deb OUTPUT_DIR [DEBIAN_ARCH]   (this machine's architecture unless given)
deb() {
  local out=$1 arch=${2:-$(dpkg --print-architecture)} version options=() build_options=
  version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
  work=$(mktemp -d)  # global: the exit trap removes it
  trap 'rm -rf "$work"' EXIT
  copy_tree "$work/torvalen-$version"
  # A cross build cannot run the package's tests; the cross profile brings
  # qemu-user, which packs data.dat with the built archive tool.
  if [[ $arch != "$(dpkg --print-architecture)" ]]; then
    options=(-a "$arch" -Pcross,nocheck)
    build_options=nocheck
    if ! dpkg-checkbuilddeps "${options[@]}" "$root/debian/control"; then
      echo "tools/cross.sh $arch installs the $arch build dependencies" >&2
      exit 1
    fi
  fi
  (cd "$work/torvalen-$version" &&
     DEB_BUILD_OPTIONS="parallel=$(nproc) $build_options ${DEB_BUILD_OPTIONS:-}" \
       dpkg-buildpackage "${options[@]}" -b -us -uc)
  mkdir -p "$out"
  local built=()
  for file in "$work"/*.deb "$work"/*.ddeb "$work"/*.buildinfo "$work"/*.changes; do
    [[ -e $file ]] || continue
    cp "$file" "$out/"
    built+=("$out/$(basename "$file")")
  done
  printf 'built %s\n' "${built[@]}"
  if command -v lintian >/dev/null; then
    echo "lintian --pedantic:"
    lintian --pedantic --fail-on error,warning "$out/torvalen_${version}_$arch.changes"
  fi
}

# Windows' own libraries, on every Windows the game runs on: never bundled.
declare -A windows_system_dlls=(
  [advapi32.dll]=1 [gdi32.dll]=1 [imm32.dll]=1 [kernel32.dll]=1 [msvcrt.dll]=1 [ole32.dll]=1
  [oleaut32.dll]=1 [setupapi.dll]=1 [shell32.dll]=1 [user32.dll]=1 [version.dll]=1 [winmm.dll]=1)
# The Debian package each library of tools/windows_deps.sh is built from the
# source of; its copyright file goes along with the library.
declare -A windows_dll_packages=(
  [sdl2.dll]=libsdl2-2.0-0 [sdl2_mixer.dll]=libsdl2-mixer-2.0-0 [sdl2_ttf.dll]=libsdl2-ttf-2.0-0
  [libfreetype.dll]=libfreetype6 [libpng16.dll]=libpng16-16 [libzlib.dll]=zlib1g)

# Copies the copyright file of Debian package PACKAGE, with CRLF line ends
# (which every system reads), to STAGE/licenses/SOURCE.txt, SOURCE being its
# source package, headed by what it covers.
# Usage: bundled_licence STAGE PACKAGE WHAT
bundled_licence() {
  local stage=$1 package=$2 what=$3 source version
  # One line per architecture installed: they name the same source.
  source=$(dpkg-query -W -f='${source:Package}\n' "$package" | head -n1)
  version=$(dpkg-query -W -f='${source:Version}\n' "$package" | head -n1)
  mkdir -p "$stage/licenses"
  {
    printf '%s: built from Debian'"'"'s source package %s %s.\n' "$what" "$source" "$version"
    printf 'Its copyright file (from the package %s) follows.\n\n' "$package"
    cat "/usr/share/doc/$package/copyright"
  } | sed 's/\r*$/\r/' >"$stage/licenses/$source.txt"
}

# Copies every DLL the programs in STAGE need, and the DLLs those need, from
# the libraries' prefix DEPS and the MinGW-w64 toolchain, with their licences.
# Usage: windows_dlls STAGE DEPS
windows_dlls() {
  local stage=$1 deps=$2 queue file dll found package
  local search=("$deps/bin" /usr/x86_64-w64-mingw32/lib /usr/lib/gcc/x86_64-w64-mingw32/*-posix)
  queue=("$stage"/*.exe)
  while [[ ${#queue[@]} -gt 0 ]]; do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    while IFS= read -r dll; do
      [[ -n ${windows_system_dlls[${dll,,}]:-} || -e $stage/$dll ]] && continue
      found=$(find "${search[@]}" -maxdepth 1 -iname "$dll" -print -quit)
      if [[ -z $found ]]; then
        echo "$(basename "$file") needs $dll, which is neither built here nor part of Windows" >&2
        exit 1
      fi
      package=${windows_dll_packages[${dll,,}]:-}
      if [[ -z $package ]] && ! package=$(dpkg -S "$found" 2>/dev/null | cut -d: -f1); then
        echo "no licence known for $dll ($found)" >&2
        exit 1
      fi
      cp "$found" "$stage/$dll"
      bundled_licence "$stage" "$package" "$dll"
      queue+=("$stage/$dll")
    done < <(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p')
  done
}

# The NSIS macros InstallFiles and RemoveFiles for the files of STAGE.
# Usage: nsis_file_list STAGE > files.nsh
nsis_file_list() {
  local stage=$1 file folder shown=.
  local files
  mapfile -t files < <(cd "$stage" && find . -type f | sed 's|^\./||' | sort)
  echo '!macro InstallFiles'
  for file in "${files[@]}"; do
    folder=$(dirname "$file")
    if [[ $folder != "$shown" ]]; then
      [[ $folder == . ]] && echo '  SetOutPath "$INSTDIR"' || echo "  SetOutPath \"\$INSTDIR\\${folder//\//\\}\""
      shown=$folder
    fi
    echo "  File \"$stage/$file\""
  done
  echo '!macroend'
  echo '!macro RemoveFiles'
  for file in "${files[@]}"; do
    echo "  Delete \"\$INSTDIR\\${file//\//\\}\""
  done
  (cd "$stage" && find . -mindepth 1 -type d | sed 's|^\./||' | sort -r) | while IFS= read -r folder; do
    echo "  RMDir \"\$INSTDIR\\${folder//\//\\}\""
  done
  echo '!macroend'
}

# Zips the folder TOP/NAME (the zip holds NAME/...) to OUTPUT: in name order,
# dated with the release (TIMESTAMP, seconds) rather than the build.
# Usage: zip_folder TOP NAME OUTPUT TIMESTAMP
zip_folder() {
  python3 - "$@" <<'PYTHON'
import os, sys, time, zipfile
top, name, output, stamp = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
date = time.gmtime(max(stamp, 315532800))[:6]
paths = []
for folder, folders, files in os.walk(os.path.join(top, name)):
    paths += [os.path.join(folder, f) for f in files]
with zipfile.ZipFile(output + ".part", "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
    for path in sorted(paths):
        entry = zipfile.ZipInfo(os.path.relpath(path, top).replace(os.sep, "/"), date)
        entry.compress_type = zipfile.ZIP_DEFLATED
        entry.external_attr = 0o644 << 16
        with open(path, "rb") as source:
            archive.writestr(entry, source.read())
os.replace(output + ".part", output)
PYTHON
}

# The start of a zip-making package, windows or web: OUTPUT_DIR [BUILD_DIR]
# made absolute into the caller's out and build, the changelog's version and
# timestamp into its version and timestamp, and the work folder.
start_package() {
  out=$(realpath -m "$1")
  build=${2:-}
  [[ -z $build ]] || build=$(realpath "$build")
  version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
  timestamp=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Timestamp)
  work=$(mktemp -d)  # global: the exit trap removes it
  trap 'rm -rf "$work"' EXIT
}

# Usage: windows OUTPUT_DIR [BUILD_DIR]
windows() {
  local out build deps version timestamp
  start_package "$@"
  if [[ -z $build ]]; then
    deps=$("$root/tools/windows_deps.sh" | tail -n1)
    copy_tree "$work/source"
    # The build packs data.dat with torvalen-archive.exe under wine: in a
    # prefix of its own, with the DLLs on its path.
    use_wine "$work/wine" "$deps/bin"
    trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
    # Paths below the copy are hashed relative to it: a new copy hits.
    [[ ${#ccache_launcher[@]} -eq 0 ]] || export CCACHE_BASEDIR=$work/source
    build=$work/build
    # data.dat's entries carry the changelog's date, as dpkg-buildpackage
    # gives the Debian builds: every package of one tree holds the same data.dat.
    export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$timestamp}
    cmake -S "$work/source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$work/source/cmake/toolchain-mingw64.cmake" -DTORVALEN_WINDOWS_DEPS="$deps" \
      -DTORVALEN_TESTS=OFF -DTORVALEN_BENCH=OFF "${ccache_launcher[@]}" >/dev/null
    cmake --build "$build" -j"$(nproc)"
  fi
  deps=$(sed -n 's/^TORVALEN_WINDOWS_DEPS:[A-Z]*=//p' "$build/CMakeCache.txt")
  [[ -d $deps ]] || { echo "$build is not a Windows build (no TORVALEN_WINDOWS_DEPS)" >&2; exit 1; }

  # The game's folder: the programs and data.dat, then what they need.
  local name=torvalen-$version-win64
  local stage=$work/stage/$name
  cmake --install "$build" --prefix "$stage" --strip >/dev/null
  for file in torvalen.exe torvalen-sim.exe torvalen-archive.exe data.dat; do
    [[ -f $stage/$file ]] || { echo "the Windows build installed no $file" >&2; exit 1; }
  done
  [[ -f $build/generated/torvalen.ico ]] || { echo "the Windows build made no icon" >&2; exit 1; }
  windows_dlls "$stage" "$deps"
  bundled_licence "$stage" mingw-w64-x86-64-dev "The MinGW-w64 runtime, linked into every program"
  sed 's/\r*$/\r/' "$root/debian/copyright" >"$stage/licenses/torvalen.txt"
  sed 's/\r*$/\r/' "$root/LICENSE" >"$stage/LICENSE.txt"
  sed "s/@VERSION@/$version/; s/\r*\$/\r/" "$root/packaging/windows/README.txt" >"$stage/README.txt"

  mkdir -p "$out"
  local zip=$out/$name.zip setup=$out/torvalen-$version-setup.exe
  zip_folder "$work/stage" "$name" "$zip" "$timestamp"

  # The installer shows the game's own icon, packed by the build.
  nsis_file_list "$stage" >"$work/files.nsh"
  makensis -V2 -WX -DVERSION="$version" -DSTAGE="$stage" -DFILES="$work/files.nsh" \
    -DICON="$build/generated/torvalen.ico" -DSIZE_KB="$(du -sk --apparent-size "$stage" | cut -f1)" \
    -DOUTFILE="$setup" "$root/packaging/windows/torvalen.nsi"
  printf 'built %s\n' "$zip" "$setup"
}

# Usage: web OUTPUT_DIR [BUILD_DIR]
web() {
  local out build deps version timestamp
  start_package "$@"
  if [[ -z $build ]]; then
    deps=$("$root/tools/web_deps.sh" | tail -n1)
    copy_tree "$work/source"
    # data.dat is packed by this machine's archive tool, built alone.
    cmake -S "$work/source" -B "$work/host" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTORVALEN_ARCHIVE_ONLY=ON \
      -DTORVALEN_TESTS=OFF -DTORVALEN_BENCH=OFF >/dev/null
    cmake --build "$work/host" -j"$(nproc)" --target torvalen-archive
    build=$work/build
    cmake -S "$work/source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$work/source/cmake/toolchain-web.cmake" -DTORVALEN_WEB_DEPS="$deps" \
      -DTORVALEN_HOST_ARCHIVE_TOOL="$work/host/bin/torvalen-archive" -DTORVALEN_TESTS=OFF -DTORVALEN_BENCH=OFF >/dev/null
    cmake --build "$build" -j"$(nproc)" --target torvalen data_dat
  fi
  deps=$(sed -n 's/^TORVALEN_WEB_DEPS:[A-Z]*=//p' "$build/CMakeCache.txt")
  [[ -d $deps ]] || { echo "$build is not a web build (no TORVALEN_WEB_DEPS)" >&2; exit 1; }

  # A static site: the page, its script, the program and data.dat, with the
  # program's icon for the browser's tab.
  local name=torvalen-$version-web
  local stage=$work/stage/$name
  mkdir -p "$stage"
  for file in "$build/bin/torvalen.js" "$build/bin/torvalen.wasm" "$build/play/data.dat"; do
    [[ -f $file ]] || { echo "the web build made no $(basename "$file")" >&2; exit 1; }
    cp "$file" "$stage/"
  done
  cp "$root/packaging/web/index.html" "$root/packaging/web/frame_clock.js" "$root/packaging/web/page.js" "$stage/"
  cp "$root/assets/icon.png" "$stage/icon.png"
  # Everything linked into the program: the libraries, and emscripten's C and
  # C++ runtimes and its JavaScript.
  local package
  for package in libsdl2-2.0-0 libsdl2-mixer-2.0-0 libsdl2-ttf-2.0-0 libfreetype6 libpng16-16 zlib1g; do
    bundled_licence "$stage" "$package" "Linked into torvalen.wasm"
  done
  bundled_licence "$stage" emscripten "Its runtime, linked into torvalen.wasm and torvalen.js"
  cp "$root/debian/copyright" "$stage/licenses/torvalen.txt"
  cp "$root/LICENSE" "$stage/LICENSE.txt"
  sed "s/@VERSION@/$version/" "$root/packaging/web/README.txt" >"$stage/README.txt"

  mkdir -p "$out"
  local zip=$out/$name.zip
  zip_folder "$work/stage" "$name" "$zip" "$timestamp"
  # What a player's browser downloads, file by file, and the zip.
  (cd "$stage" && for file in index.html frame_clock.js page.js icon.png torvalen.js torvalen.wasm data.dat; do
     printf '  %-14s %9d bytes, %9d gzipped\n' "$file" "$(stat -c %s "$file")" "$(gzip -9c "$file" | wc -c)"
   done)
  printf 'built %s (%d bytes)\n' "$zip" "$(stat -c %s "$zip")"
}

case $1 in
  deb) deb "${2:-$root/dist}" ;;
  arm64) deb "${2:-$root/dist}" arm64 ;;
  windows) windows "${2:-$root/dist}" "${3:-}" ;;
  web) web "${2:-$root/dist}" "${3:-}" ;;
  *) usage ;;
esac
