#!/usr/bin/env bash
# Makes the small MP3 recording the reference-player tests read: one second of a 440 Hz sine at
# half scale, 44.1 kHz mono, encoded with lame at 64 kbit/s. Run it again only to change the fixture.
set -euo pipefail
cd "$(dirname "$0")/.."

out=tests/processor/fixtures/sine-440hz-44k1.mp3
raw=$(mktemp)
trap 'rm -f "$raw"' EXIT

python3 - "$raw" <<'PY'
import math, struct, sys
rate, seconds, freq = 44100, 1.0, 440.0
with open(sys.argv[1], "wb") as f:
    for n in range(int(rate * seconds)):
        f.write(struct.pack("<h", int(round(0.5 * 32767 * math.sin(2 * math.pi * freq * n / rate)))))
PY

lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian -m m -b 64 --noreplaygain "$raw" "$out"
echo "wrote $out ($(stat -c %s "$out") bytes)"
