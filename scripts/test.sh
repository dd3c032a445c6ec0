#!/usr/bin/env bash
# Installs what is missing, builds everything (Release, Ninja) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build
# The editor's tests open windows: without a display they run on a virtual one.
headless=(); [ -n "${DISPLAY:-}" ] || headless=(xvfb-run -a -s "-screen 0 1920x1080x24 -noreset")
"${headless[@]}" ctest --test-dir build --output-on-failure -j 2
