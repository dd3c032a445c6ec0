#!/usr/bin/env bash
# The sound machine's tier: installs QEMU and busybox and downloads the kernel the machine boots
# (scripts/setup.sh --sound-machine), builds the test program and runs the tests that need sound
# hardware (a MIDI keyboard played into a sound card, through ALSA and through JACK) on the machine,
# one at a time: its processor is emulated.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh --sound-machine
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVO_BUILD_TESTS=ON -DTOLVO_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build --target app_keyboard_tests
ctest --test-dir build --output-on-failure --label-regex sound-machine --no-tests=error
