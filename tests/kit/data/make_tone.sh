#!/usr/bin/env bash
# Makes tone.mp3: a quarter second of a 440 Hz sine, mono, for the sound tests.
set -euo pipefail
cd "$(dirname "$0")"
python3 -c '
import math, struct, sys
rate = 44100
samples = (int(12000 * math.sin(2 * math.pi * 440 * i / rate)) for i in range(rate // 4))
sys.stdout.buffer.write(b"".join(struct.pack("<h", s) for s in samples))
' | lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian -m m -b 64 - tone.mp3
