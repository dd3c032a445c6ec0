#!/usr/bin/env bash
# Installs what is missing, builds everything (Release, Ninja) and runs every test but the sound
# machine's, which has a tier of its own (scripts/sound-machine-test.sh), and the long ones
# (scripts/long-tests.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
# A build that scripts/run.sh began has the tests and benchmarks switched off.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVO_BUILD_TESTS=ON -DTOLVO_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build
# The editor's tests open windows: without a display they run on a virtual one.
headless=(); [ -n "${DISPLAY:-}" ] || headless=(xvfb-run -a -s "-screen 0 1920x1080x24 -noreset")
"${headless[@]}" ctest --test-dir build --output-on-failure -j 2 --label-exclude "sound-machine|long"
