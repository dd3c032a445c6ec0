#!/bin/bash
# The README's picture of a fit (docs/fit-spectra.png): a sixteen-note phrase played by Debian's sampled
# General MIDI clarinet (fluidsynth, FluidR3_GM), matched by the instrument as it is and as fitted to it
# (tolvo-match without and with --fit), the long-term spectra drawn by tolvo-fit-picture. Run from the
# source tree: scripts/make-fit-picture.sh [BUILD-DIR] (default build; configured already).
set -euo pipefail

build=${1:-build}
soundfont=/usr/share/sounds/sf2/FluidR3_GM.sf2
[ -f "$soundfont" ] || { echo "make-fit-picture: needs fluid-soundfont-gm (scripts/setup.sh installs it)" >&2; exit 1; }
cmake --build "$build" --target tolvo-match tolvo-fit-picture

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The phrase as a one-track MIDI file: General MIDI program 72 (clarinet), a note every half second,
# each held 0.45 s, at 120 beats a minute and 480 ticks a beat.
python3 - "$work/phrase.mid" <<'PY'
import struct, sys

def length(n):
    out = [n & 0x7f]
    n >>= 7
    while n:
        out.insert(0, (n & 0x7f) | 0x80)
        n >>= 7
    return bytes(out)

notes = [62, 65, 69, 72, 70, 69, 67, 65, 64, 67, 70, 74, 72, 69, 65, 62]
velocities = [80, 84, 90, 96, 92, 88, 84, 80, 78, 84, 92, 100, 96, 88, 82, 76]
held, gap = 216, 24  # ticks: 0.45 s on, 0.05 s off
track = length(0) + bytes([0xff, 0x51, 3]) + (500000).to_bytes(3, "big")
track += length(0) + bytes([0xc0, 71])
wait = 240
for note, velocity in zip(notes, velocities):
    track += length(wait) + bytes([0x90, note, velocity])
    track += length(held) + bytes([0x80, note, 0])
    wait = gap
track += length(960) + bytes([0xff, 0x2f, 0])
with open(sys.argv[1], "wb") as f:
    f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480))
    f.write(b"MTrk" + struct.pack(">I", len(track)) + track)
PY

fluidsynth -ni -g 0.6 -R 0 -C 0 -F "$work/take.wav" -r 48000 "$soundfont" "$work/phrase.mid" > /dev/null
"$build/tools/tolvo-match" "$work/take.wav" -o "$work/before" --quiet
"$build/tools/tolvo-match" "$work/take.wav" -o "$work/after" --fit
"$build/tools/tolvo-fit-picture" "$work/take.wav" "$work/before/synth.wav" "$work/after/synth.wav" docs/fit-spectra.png
echo "wrote docs/fit-spectra.png"
