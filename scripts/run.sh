#!/usr/bin/env bash
# Installs what is missing, builds the standalone application (Release, Ninja) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target tolvo_plugin_Standalone
exec build/src/processor/tolvo_plugin_artefacts/Release/Standalone/Tolvo "$@"
