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

# ---- Libraries built from Debian's own source packages (tools/windows_deps.sh,
# tools/web_deps.sh). The sources come through a private apt configuration:
# a copy of this machine's sources with every deb entry made a deb-src one,
# its own package lists and cache, so the system's apt state is left as it is.

# Prints SOURCE=VERSION of each installed binary package named, in order.
installed_sources() {
  local arch binary
  arch=$(dpkg --print-architecture)
  for binary in "$@"; do
    dpkg-query -W -f='${source:Package}=${source:Version}\n' "$binary:$arch"
  done
}

# Usage: fetch_debian_sources APT_DIR INTO LOG SOURCE=VERSION...
# Unpacks each source package into INTO through a private apt configuration
# kept in APT_DIR, logging to LOG. The version installed here is taken; when
# the archive no longer serves it (a mirror without the security suite's
# sources, say), the newest other version of the same source package, with a
# note. Sets the array fetched_sources to what was unpacked; returns 1 when a
# source could not be fetched (its name in fetch_failed).
fetch_debian_sources() {
  local apt_dir=$1 into=$2 log=$3 file source name wanted got version
  shift 3
  rm -rf "$apt_dir"
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$into"
  if [[ -f /etc/apt/sources.list ]]; then
    sed -E 's/^([[:space:]]*)deb([[:space:]])/\1deb-src\2/' /etc/apt/sources.list >"$apt_dir/sources.list"
  else
    : >"$apt_dir/sources.list"
  fi
  for file in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [[ -f $file ]] || continue
    case $file in
      *.list) sed -E 's/^([[:space:]]*)deb([[:space:]])/\1deb-src\2/' "$file" ;;
      *.sources) sed -E 's/^Types:.*$/Types: deb-src/I' "$file" ;;
    esac >"$apt_dir/sources.list.d/$(basename "$file")"
  done
  local private=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o "APT::Sandbox::User=root")
  echo "Fetching the source package lists" >&2
  # A source without source packages fails its part of the update; what the
  # build needs is checked by apt-get source below.
  apt-get -q "${private[@]}" update >>"$log" 2>&1 || echo "note: not every source list could be fetched" >&2
  fetched_sources=()
  for source in "$@"; do
    name=${source%%=*} wanted=${source#*=} got=
    for version in "$wanted" $(apt-cache "${private[@]}" showsrc "$name" 2>>"$log" | sed -n 's/^Version: //p' | sort -ruV); do
      if (cd "$into" && apt-get -q "${private[@]}" source "$name=$version") >>"$log" 2>&1; then
        got=$version
        break
      fi
    done
    if [[ -z $got ]]; then
      fetch_failed=$name
      return 1
    fi
    [[ $got == "$wanted" ]] || echo "note: $name $wanted is not served; building $got" >&2
    fetched_sources+=("$name=$got")
  done
}

# The unpacked source folder of NAME under INTO (NAME-VERSION), or nothing.
unpacked_source() {
  find "$2" -mindepth 1 -maxdepth 1 -type d -name "$1-[0-9]*" | head -1
}

# Cached library builds (windows_deps.sh, web_deps.sh) go to CACHE/KEY, the
# key made from standard input: what the build depends on. With a finished
# build there, prints the prefix and ends the script. Otherwise sets prefix,
# work (a scratch folder, removed at exit) and log (the build's log in it).
deps_prefix() {
  local cache=$1 key
  key=$(sha256sum | cut -c1-16)
  prefix=$cache/$key
  # One build of a prefix at a time (a build starts by removing what an
  # unfinished one left): a second run waits, then finds it finished.
  mkdir -p "$cache"
  exec {deps_lock}>"$cache/$key.lock"
  flock "$deps_lock"
  if [[ -f $prefix/.complete ]]; then
    echo "$prefix"
    exit 0
  fi
  work=$(mktemp -d "${TMPDIR:-/tmp}/torvalen-$(basename "$cache").XXXXXX")
  trap 'rm -rf "$work"' EXIT
  log=$work/build.log
}

# Ends a cached library build with the end of its log and the reason; the
# scratch folder stays, for the whole log.
deps_fail() {
  tail -40 "$log" >&2
  echo "$(basename "$0"): $1 (the whole log was in $log)" >&2
  trap - EXIT
  exit 1
}
