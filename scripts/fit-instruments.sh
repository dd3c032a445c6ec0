#!/bin/bash
# The factory's fitted instruments (instruments/*.tolvoinstrument), made again from their sampled sources:
# each of the eight reeds of Debian's General MIDI sound font (fluid-soundfont-gm, FluidR3_GM, MIT
# licence) plays a phrase across its range soft and loud through fluidsynth, the instrument is fitted to
# it with a tone that follows the register, and the file records its held-out figures: the tone distance
# on a phrase in each third of the range that the fit never heard, as the instrument was, with one tone
# for every pitch, and with the register's. Prints the README's table rows. Run from the source tree:
#   scripts/fit-instruments.sh [BUILD-DIR] [STEM...]   (default build, every instrument)
set -euo pipefail

build=${1:-build}
shift || true
[ -f /usr/share/sounds/sf2/FluidR3_GM.sf2 ] && command -v fluidsynth > /dev/null ||
    { echo "fit-instruments: needs fluidsynth and fluid-soundfont-gm (scripts/setup.sh installs them)" >&2; exit 1; }
cmake --build "$build" --target tolvo-fit-instrument

stems=("$@")
[ ${#stems[@]} -gt 0 ] || stems=(clarinet oboe english-horn bassoon soprano-sax alto-sax tenor-sax baritone-sax)
echo "| Instrument | low: as it was / one tone / register | middle | high |"
for stem in "${stems[@]}"; do
    "$build/tools/tolvo-fit-instrument" "$stem" "instruments/$stem.tolvoinstrument"
done
