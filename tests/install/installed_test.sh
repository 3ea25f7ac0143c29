#!/usr/bin/env bash
# The game as users get it, started from a folder without its data:
#   prefix:    `cmake --install` into a throwaway prefix, which is then moved;
#              the tree's files, the desktop entry (desktop-file-validate) and
#              the AppStream metadata (appstreamcli, when installed);
#   deb:       the packages `tools/package.sh deb` built into DIR: their control
#              fields, files, every program built for this machine's CPU and
#              lintian's verdict (--pedantic: no error, no warning, no
#              hardening tag), unpacked with dpkg-deb -x.
#   deb-arm64: the same checks of the packages `tools/package.sh arm64` built
#              into DIR, every program built for AArch64; then the unpacked
#              torvalen-sim, under qemu-aarch64 and from the unpacked data
#              folder, must give the same traces and frames as the
#              torvalen-sim of this machine's BUILD_DIR.
# prefix and deb: the game must find its data from its own path and show the
# title screen, with no error box, and end with exit code 0 on Escape. It is
# started from a folder that holds an unrelated, empty "Data" folder, and it
# must not look for a build tree's data (../play) at all.
# Usage: installed_test.sh prefix BUILD_DIR TITLE_PNG
#        installed_test.sh deb DIR TITLE_PNG          (exit 77: skipped)
#        installed_test.sh deb-arm64 DIR BUILD_DIR
set -u
case_name=$1
build_dir=$2
title_png=$3
app_id=org.torvalen.Torvalen

skip() { echo "$*: skipped"; exit 77; }
# shellcheck source=../xvfb_support.sh
source "$(dirname "$0")/../xvfb_support.sh"
stop_at_exit="game_pid"
failure_logs="err"
window_test_start xdotool xwininfo xprop import compare

# Test machines have no sound card.
export SDL_AUDIODRIVER=dummy
# As in the other real-window tests: the X11 stack keeps memory to the end.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

want_file() { [[ -f $1 ]] || fail "missing $1"; }


# The game runs one copy per user, display and title: a unix socket named
# "torvalen-instance-DIGEST" in a private $XDG_RUNTIME_DIR, else the abstract
# "@torvalen-instance:UID:DIGEST:N" (N 0 to 7), DIGEST being the 64-bit FNV-1a
# of the title, $DISPLAY and $WAYLAND_DISPLAY, each followed by a 0xFF byte.
# A copy already there on this display makes ours end after its question, so
# wait for it to end first. Bash's integers wrap at 64 bits as the digest does.
instance_digest() {
  local LC_ALL=C hash=-3750763034362895579 part i byte  # the FNV-1a offset basis
  for part in "$1" "${DISPLAY:-}" "${WAYLAND_DISPLAY:-}"; do
    for ((i = 0; i < ${#part}; i++)); do
      printf -v byte '%d' "'${part:i:1}"
      hash=$(((hash ^ (byte & 255)) * 1099511628211))
    done
    hash=$(((hash ^ 255) * 1099511628211))
  done
  printf '%016x' "$hash"
}
other_copy_gone() {
  local digest
  digest=$(instance_digest Torvalen)
  ! grep -qE "(/torvalen-instance-$digest|@torvalen-instance:$(id -u):$digest:[0-7])\$" /proc/net/unix
}

# Starts GAME from a home folder holding an empty Data folder, answers the
# question (No: windowed), and wants the title.
play_from_home() {
  local game=$1
  grep -qaF '../play' "$game" && fail "$game looks for a build tree's data"
  mkdir -p "$work/home/Data"
  start_xvfb
  retry 120 other_copy_gone || fail "another copy of the game keeps running on this machine"
  (cd "$work/home" && exec "$game") >"$work/out" 2>"$work/err" &
  game_pid=$!
  answer_box "モード選択" Escape
  await_title 15
  local icons
  icons=$(xprop -len 1000000 -id "$window" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | tr '\n' ' ')
  [[ $icons == "Icon (32 x 32) Icon (64 x 64) Icon (128 x 128) Icon (256 x 256) " ]] ||
    fail "the window icon's sizes: $icons"
  box_gone "エラー" || fail "the load-failure box is shown"
  xdotool windowfocus --sync "$window" 2>/dev/null
  xdotool keydown Escape; sleep 0.15; xdotool keyup Escape
  retry 15 game_ended || fail "the game did not end on Escape"
  wait "$game_pid"
  local status=$?
  game_pid=""
  [[ $status -eq 0 ]] || fail "the game ended with exit code $status"
}

prefix_case() {
  cmake --install "$build_dir" --prefix "$work/prefix" >"$work/install.log" ||
    fail "cmake --install: $(cat "$work/install.log")"
  # A prefix moved as a whole keeps working: nothing in it names where it was.
  mv "$work/prefix" "$work/moved"
  local p=$work/moved
  for file in bin/torvalen bin/torvalen-sim bin/torvalen-archive share/torvalen/data.dat \
              share/applications/$app_id.desktop share/metainfo/$app_id.metainfo.xml \
              share/man/man6/torvalen.6.gz share/man/man6/torvalen-sim.6.gz \
              share/man/man1/torvalen-archive.1.gz; do
    want_file "$p/$file"
  done
  for size in 32 64 128 256; do
    local icon=$p/share/icons/hicolor/${size}x$size/apps/$app_id.png
    want_file "$icon"
    [[ $(identify -format '%wx%h' "$icon") == "${size}x$size" ]] || fail "$icon is not ${size}x$size"
  done
  "$p/bin/torvalen-archive" verify "$p/share/torvalen/data.dat" >/dev/null ||
    fail "the installed data.dat does not verify"
  command -v desktop-file-validate >/dev/null || fail "desktop-file-validate is not installed"
  desktop-file-validate "$p/share/applications/$app_id.desktop" || fail "the desktop entry is not valid"
  if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net --pedantic "$p/share/metainfo/$app_id.metainfo.xml" ||
      fail "the AppStream metadata is not valid"
  else
    echo "appstreamcli is not installed: AppStream metadata not validated"
  fi
  play_from_home "$p/bin/torvalen"
}

# The packages for Debian architecture ARCH in DIR, unpacked into
# $work/root (their debug symbols into $work/debug): control fields, files,
# the ELF machine of every program and library, lintian.
# Usage: check_debs DIR ARCH ELF_MACHINE   (as readelf -h names it)
check_debs() {
  local dir=$1 arch=$2 machine=$3 version
  version=$(dpkg-parsechangelog -l "$(dirname "$0")/../../debian/changelog" -S Version)
  local game_deb=$dir/torvalen_${version}_$arch.deb tool_deb=$dir/torvalen-archive_${version}_$arch.deb
  want_file "$game_deb"
  want_file "$tool_deb"
  [[ $(dpkg-deb -f "$game_deb" Section) == games ]] || fail "the game's section is not games"
  [[ $(dpkg-deb -f "$tool_deb" Section) == utils ]] || fail "the tool's section is not utils"
  [[ $(dpkg-deb -f "$game_deb" Depends) == *libsdl2-2.0-0* ]] || fail "no dependency on libsdl2-2.0-0"
  [[ $(dpkg-deb -f "$game_deb" Depends) != *font* ]] || fail "the game depends on a font package"
  local deb
  for deb in "$game_deb" "$tool_deb" "$dir"/torvalen*-dbgsym_"${version}_$arch".deb; do
    [[ $(dpkg-deb -f "$deb" Architecture) == "$arch" ]] || fail "$deb is not for $arch"
  done
  for deb in "$game_deb" "$tool_deb"; do
    [[ -n $(dpkg-deb -f "$deb" Description | sed -n 2p) ]] || fail "no long description in $deb"
  done
  if command -v lintian >/dev/null; then
    lintian --pedantic "$game_deb" "$tool_deb" >"$work/lintian.log" 2>&1
    ! grep -E '^(E|W):|hardening-no-' "$work/lintian.log" || fail "lintian: errors, warnings or hardening tags"
  else
    echo "lintian is not installed: packages not checked by it"
  fi
  dpkg-deb -x "$game_deb" "$work/root" || fail "dpkg-deb -x"
  dpkg-deb -x "$tool_deb" "$work/root" || fail "dpkg-deb -x"
  for deb in "$dir"/torvalen*-dbgsym_"${version}_$arch".deb; do
    dpkg-deb -x "$deb" "$work/debug" || fail "dpkg-deb -x"
  done
  for file in usr/games/torvalen usr/games/torvalen-sim usr/bin/torvalen-archive usr/share/torvalen/data.dat \
              usr/share/doc/torvalen/copyright usr/share/doc/torvalen-archive/copyright \
              usr/share/man/man6/torvalen.6.gz usr/share/man/man6/torvalen-sim.6.gz \
              usr/share/man/man1/torvalen-archive.1.gz; do
    want_file "$work/root/$file"
  done
  grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    "$work/root/usr/share/doc/torvalen/copyright" || fail "the copyright file is not machine-readable"
  for size in 32 64 128 256; do
    want_file "$work/root/usr/share/icons/hicolor/${size}x$size/apps/$app_id.png"
  done
  # Programs and the debug symbols' files alike.
  local elf_files=0 file found
  while IFS= read -r -d '' file; do
    cmp -s -n 4 "$file" <(printf '\x7fELF') || continue
    elf_files=$((elf_files + 1))
    found=$(LC_ALL=C readelf -h "$file" 2>/dev/null | sed -n 's/^ *Machine: *//p')
    [[ $found == "$machine" ]] || fail "${file#"$work"/} is built for $found, not $machine"
  done < <(find "$work/root" "$work/debug" -type f -print0)
  [[ $elf_files -ge 6 ]] || fail "$elf_files ELF files in the packages, not the 3 programs and their symbols"
}

deb_case() {
  local machine
  case $(dpkg --print-architecture) in
    amd64) machine="Advanced Micro Devices X86-64" ;;
    arm64) machine=AArch64 ;;
    *) skip "no ELF machine known for $(dpkg --print-architecture)" ;;
  esac
  check_debs "$build_dir" "$(dpkg --print-architecture)" "$machine"
  "$work/root/usr/bin/torvalen-archive" verify "$work/root/usr/share/torvalen/data.dat" >/dev/null ||
    fail "the packaged data.dat does not verify"
  play_from_home "$work/root/usr/games/torvalen"
}

# The third argument is the reference build, not a title picture.
deb_arm64_case() {
  local reference=$title_png emulator="qemu-aarch64 -L /"
  command -v qemu-aarch64 >/dev/null || fail "qemu-aarch64 is not installed"
  want_file "$reference/bin/torvalen-sim"
  want_file "$reference/play/data.dat"
  check_debs "$build_dir" arm64 AArch64
  $emulator "$work/root/usr/bin/torvalen-archive" verify "$work/root/usr/share/torvalen/data.dat" >/dev/null ||
    fail "the packaged data.dat does not verify"
  python3 "$(dirname "$0")/../game/same_frames.py" "$(printf %q "$reference/bin/torvalen-sim")" \
    "$reference/play" "$emulator $(printf %q "$work/root/usr/games/torvalen-sim")" \
    "$work/root/usr/share/torvalen" || fail "the packaged torvalen-sim runs differently"
}

case $case_name in
  prefix) prefix_case ;;
  deb) deb_case ;;
  deb-arm64) deb_arm64_case ;;
  *) fail "unknown case $case_name" ;;
esac
echo "PASS"
