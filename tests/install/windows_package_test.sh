#!/usr/bin/env bash
# The Windows packages `tools/package.sh windows` built into DIR, under wine
# in a private prefix, as a player gets them:
#   zip:       its files (the programs, data.dat, the DLLs, the licences, a
#              README with CRLF line ends), all in one top folder; unpacked,
#              its torvalen-archive.exe verifies its data.dat and its
#              torvalen-sim.exe gives the same traces and frames as the
#              torvalen-sim of this machine's BUILD_DIR; its game, with the
#              software renderer on a virtual display, plays a whole run at
#              60 frames a second by the wall clock, replayed alike by
#              BUILD_DIR's torvalen-sim (tests/game/whole_run.sh; pictures
#              in BUILD_DIR/whole-runs/windows);
#   installer: /S installs the zip's files and an uninstaller into Program
#              Files, a Start-menu entry and the uninstaller's entry in Add
#              or Remove Programs; the installed torvalen-sim.exe gives the
#              same traces and frames, and the installed game, started from
#              another folder, asks its question and shows its title on a
#              virtual display (tests/game/windows_window_test.sh); the
#              uninstaller's /S removes the folder, the entry and the key,
#              and every file the install made. Installed with /D= into a
#              folder that already holds a player's file, the uninstall
#              leaves that file where it was.
# Usage: windows_package_test.sh DIR BUILD_DIR
set -u
dir=$(realpath "$1")
reference=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
trap 'WINEPREFIX=$work/wine wineserver -k 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
want_file() { [[ -f $1 ]] || fail "missing $1"; }

for tool in wine wineboot wineserver python3 x86_64-w64-mingw32-objdump; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done
want_file "$reference/bin/torvalen-sim"
want_file "$reference/bin/game_frame_watch"
want_file "$reference/play/data.dat"
version=$(dpkg-parsechangelog -l "$here/../../debian/changelog" -S Version)
name=torvalen-$version-win64
zip=$dir/$name.zip
setup=$dir/torvalen-$version-setup.exe
want_file "$zip"
want_file "$setup"

# shellcheck source=../../tools/lib.sh
source "$here/../../tools/lib.sh"
use_wine "$work/wine"

# The same sessions as this machine's build, from FOLDER's data.dat.
# Usage: same_runs FOLDER WHAT
same_runs() {
  python3 "$here/../game/same_frames.py" "$(printf %q "$reference/bin/torvalen-sim")" "$reference/play" \
    "wine $(printf %q "$1/torvalen-sim.exe")" "$1" || fail "$2: torvalen-sim.exe runs differently"
}

# Every file below FOLDER, relative to it, one a line, in order.
files_below() { (cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort); }

echo "--- the zip"
python3 -m zipfile -e "$zip" "$work/zip" || fail "the zip does not unpack"
unpacked=$work/zip/$name
[[ $(ls "$work/zip") == "$name" ]] || fail "the zip's top level is not the one folder $name: $(ls "$work/zip")"
for file in torvalen.exe torvalen-sim.exe torvalen-archive.exe data.dat LICENSE.txt README.txt \
            licenses/torvalen.txt SDL2.dll SDL2_mixer.dll SDL2_ttf.dll; do
  want_file "$unpacked/$file"
done
grep -q "SIL Open Font License\|OFL-1.1" "$unpacked/licenses/torvalen.txt" || fail "no font licence"
for text in "$unpacked"/*.txt "$unpacked"/licenses/*.txt; do
  ! grep -qv $'\r$' "$text" || fail "${text#"$unpacked"/} has lines without CRLF"
done
for program in "$unpacked"/*.exe "$unpacked"/*.dll; do
  x86_64-w64-mingw32-objdump -f "$program" | grep -q 'file format pei-x86-64' ||
    fail "$(basename "$program") is not a 64-bit Windows program or library"
done
wineboot -i >/dev/null 2>&1
wineserver -w
wine "$unpacked/torvalen-archive.exe" verify "$unpacked/data.dat" >/dev/null ||
  fail "the zip's torvalen-archive.exe does not verify its data.dat"
same_runs "$unpacked" "the zip"
window_check bash "$here/../game/whole_run.sh" windows "$unpacked/torvalen.exe" "$unpacked" \
  "$reference/bin/torvalen-sim" "$reference/play" "$reference/bin/game_frame_watch" "$reference/whole-runs/windows" ||
  fail "the zip's game did not play a whole run at 60 frames a second, replayed alike"
wineserver -w

echo "--- the installer"
drive_c=$WINEPREFIX/drive_c
folder=$drive_c/Program\ Files/Torvalen
shortcut=$drive_c/ProgramData/Microsoft/Windows/Start\ Menu/Programs/Torvalen.lnk
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Torvalen'
registry_value() { wine reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_[A-Z]* *//p"; }
files_below "$drive_c" >"$work/before"

wine "$setup" /S || fail "the silent install ended with exit code $?"
wineserver -w
[[ -d $folder ]] || fail "nothing installed in Program Files\\Torvalen"
{ files_below "$unpacked"; echo uninstall.exe; } | LC_ALL=C sort >"$work/wanted"
files_below "$folder" >"$work/installed"
diff -u "$work/wanted" "$work/installed" || fail "the installed files are not the zip's and the uninstaller"
want_file "$shortcut"
[[ $(registry_value DisplayName) == Torvalen ]] || fail "Add or Remove Programs: DisplayName $(registry_value DisplayName)"
[[ $(registry_value DisplayVersion) == "$version" ]] || fail "Add or Remove Programs: DisplayVersion"
[[ $(registry_value QuietUninstallString) == '"C:\Program Files\Torvalen\uninstall.exe" /S' ]] ||
  fail "Add or Remove Programs: QuietUninstallString $(registry_value QuietUninstallString)"
same_runs "$folder" "the installed game"
# The installed game, started from a folder without its data, finds it
# beside itself.
window_check bash "$here/../game/windows_window_test.sh" "$folder/torvalen.exe" \
  "$here/../../assets/data/graphics/title.png" "$work/shots" ||
  fail "the installed game did not ask, show its title and end"
wineserver -w

# The uninstaller runs from a copy of itself, which wineserver -w waits for.
wine "$folder/uninstall.exe" /S || fail "the silent uninstall ended with exit code $?"
wineserver -w
[[ ! -e $folder ]] || fail "the uninstall left Program Files\\Torvalen: $(files_below "$folder" | tr '\n' ' ')"
[[ ! -e $shortcut ]] || fail "the uninstall left the Start-menu entry"
wine reg query "$key" >/dev/null 2>&1 && fail "the uninstall left the key $key"
files_below "$drive_c" >"$work/after"
diff -u "$work/before" "$work/after" || fail "the install and uninstall left files behind"

echo "--- installed beside a player's file"
mkdir -p "$drive_c/Games/Torvalen"
echo "my notes" >"$drive_c/Games/Torvalen/notes.txt"
wine "$setup" /S '/D=C:\Games\Torvalen' || fail "the silent install into C:\\Games\\Torvalen failed"
wineserver -w
want_file "$drive_c/Games/Torvalen/torvalen.exe"
wine "$drive_c/Games/Torvalen/uninstall.exe" /S || fail "the silent uninstall failed"
wineserver -w
[[ $(files_below "$drive_c/Games/Torvalen") == notes.txt ]] ||
  fail "after the uninstall C:\\Games\\Torvalen holds: $(files_below "$drive_c/Games/Torvalen" | tr '\n' ' ')"
[[ $(cat "$drive_c/Games/Torvalen/notes.txt") == "my notes" ]] || fail "the player's file changed"
echo "PASS"
