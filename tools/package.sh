#!/usr/bin/env bash
# Builds Torvalen's packages from the source tree.
#   tools/package.sh deb [OUTPUT_DIR]     the Debian packages (torvalen, torvalen-archive
#                                         and their debug symbols) into OUTPUT_DIR, dist/
#                                         by default, then lintian's verdict on them
#   tools/package.sh arm64 [OUTPUT_DIR]   the same for 64-bit ARM, cross-built with the
#                                         :arm64 packages tools/cross.sh installs
# The build runs on a copy of the tree's files (those git tracks, and new ones
# it does not ignore), so a build folder or local clutter never gets in. It
# needs tools/setup.sh's packages (debhelper among them).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() { echo "usage: tools/package.sh deb|arm64 [OUTPUT_DIR]" >&2; exit 2; }
[[ $# -ge 1 && $# -le 2 ]] || usage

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

case $1 in
  deb) deb "${2:-$root/dist}" ;;
  arm64) deb "${2:-$root/dist}" arm64 ;;
  *) usage ;;
esac
