# shellcheck shell=bash
# Shell helpers the build, packaging and test scripts share; sourced, never
# run:  source "$(dirname "$0")/lib.sh"   (or the path from a test's folder)

# The commands that change the system run as root: directly when this is
# root, through sudo otherwise.
as_root=()
[[ $(id -u) -ne 0 ]] && as_root=(sudo)

# Installs those of the Debian packages named that are not installed yet,
# after a fresh package list (an added architecture needs one). Everything
# it prints goes to stderr: some callers hand a result on stdout.
# Usage: install_missing PACKAGE...
install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0
  echo "Installing: ${missing[*]}" >&2
  "${as_root[@]}" apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# The compiler cache as CMake's compiler launcher, where there is one.
# shellcheck disable=SC2034 # used by the scripts that source this
ccache_launcher=()
if command -v ccache >/dev/null; then
  ccache_launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# wine in the prefix PREFIX, quiet, without the runtimes (Mono, Gecko) a new
# prefix would offer to fetch, and with DLL_FOLDER, when given, on its path.
# Usage: use_wine PREFIX [DLL_FOLDER]
use_wine() {
  export WINEPREFIX=$1 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  [[ -z ${2:-} ]] || export WINEPATH="Z:$2"
}

# Runs a real-window check, whose X server now and then misses a deadline on
# a loaded machine, once more when it fails; a fault that fails twice still
# fails. Exit code 77 (the check was skipped: no Xvfb) counts as passed.
# Usage: window_check COMMAND...
window_check() {
  local status=0
  "$@" || status=$?
  [[ $status -eq 0 || $status -eq 77 ]] && return 0
  echo "failed (exit $status); once more: $*" >&2
  status=0
  "$@" || status=$?
  [[ $status -eq 0 || $status -eq 77 ]]
}
