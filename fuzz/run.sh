#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS (default 20).
#   fuzz/run.sh [SECONDS]
# FUZZ_BUILD_DIR: build folder (default build-fuzz); FUZZ_JOBS: parallel jobs per
# target (default 1). New inputs go to a scratch corpus in the build folder; the
# committed seeds in fuzz/corpus/<target>/ are only read. A crash stops the script
# with the fuzzer's report and a non-zero exit; the crashing input is kept in
# <build>/fuzz-artifacts/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
build="$(realpath -m "${FUZZ_BUILD_DIR:-build-fuzz}")"
jobs="${FUZZ_JOBS:-1}"
targets=(archive_open decode path replay)

if [[ ! -f "$build/build.ninja" ]]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DTORVALEN_FUZZ=ON -DTORVALEN_BENCH=OFF >/dev/null
fi
if ! cmake --build "$build" -j2 --target "${targets[@]/%/_fuzz}" >"$build/fuzz-build.log" 2>&1; then
  tail -40 "$build/fuzz-build.log" >&2
  exit 1
fi

for target in "${targets[@]}"; do
  scratch="$build/fuzz-corpus/$target"
  artifacts="$build/fuzz-artifacts/$target"
  log="$build/fuzz-$target.log"
  mkdir -p "$scratch" "$artifacts"
  parallel=()
  [[ "$jobs" -gt 1 ]] && parallel=(-jobs="$jobs" -workers="$jobs")   # output then goes to fuzz-N.log
  echo "== $target: $seconds s"
  status=0
  # The targets work in a scratch folder of their own, so every path is absolute.
  "$build/bin/${target}_fuzz" "$scratch" "$PWD/fuzz/corpus/$target" "${parallel[@]}" \
    -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$artifacts/" \
    -rss_limit_mb=2048 -timeout=10 >"$log" 2>&1 || status=$?
  grep -E '^(stat::number_of_executed_units|stat::average_exec_per_sec|stat::new_units_added|Done)' "$log" || true
  if [[ $status -ne 0 ]] || compgen -G "$artifacts/*" >/dev/null; then
    grep -E -A30 '(ERROR|deadly signal|SUMMARY)' "$log" | head -60 >&2 || tail -30 "$log" >&2
    echo "$target: failed (exit $status); inputs in $artifacts, log $log" >&2
    exit 1
  fi
done
echo "all fuzz targets ran without a crash"
