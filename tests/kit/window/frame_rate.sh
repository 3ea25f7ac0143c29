#!/usr/bin/env bash
# Frames per second of the kit's real window on a private Xvfb server, whose
# software presents are not paced at 60 Hz. Benchmark, not a test: prints
#   figure window_frames_per_second RATE
# Usage: frame_rate.sh PROBE [--quick]   (60 s; --quick: 20 s)
set -u
probe=$1
seconds=60
[[ ${2:-} == --quick ]] && seconds=20

# shellcheck source=../../xvfb_support.sh
source "$(dirname "$0")/../../xvfb_support.sh"
window_test_start
start_xvfb 1280x1024
"$probe" "frame rate $$" rate "$seconds" || fail "the probe failed"
