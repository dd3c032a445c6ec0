#!/usr/bin/env bash
# Installs what is missing, builds the instrument (standalone application, its development copy, the
# VST3 and LV2 plug-ins and tolvo-render; Release, Ninja) and starts the application. Only what playing
# needs is installed: a first build leaves the tests and benchmarks out (scripts/test.sh adds them).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh --play
configure=()
[ -f build/CMakeCache.txt ] || configure=(-DTOLVO_BUILD_TESTS=OFF -DTOLVO_BUILD_BENCHMARKS=OFF)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release "${configure[@]}" >/dev/null
cmake --build build --target tolvo_plugin_All tolvo_plugin_Standalone_dev tolvo-render
exec build/src/app/tolvo_plugin_artefacts/Release/Standalone/Tolvo "$@"
