#!/usr/bin/env bash
# The tests too long for the default run (labelled "long": tolvo-match's peak memory on a half-hour
# take, about a minute), run on their own after scripts/test.sh has built everything.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVO_BUILD_TESTS=ON -DTOLVO_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build --target match_memory_tests
ctest --test-dir build --output-on-failure --label-regex long --no-tests=error
