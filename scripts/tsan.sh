#!/usr/bin/env bash
# Builds the processor and its hand-over stress tests with ThreadSanitizer and runs them: any data race
# between the message thread, a host's thread calling the state functions and the audio thread fails
# the run. The host's-thread stress runs for TOLVO_HOST_STATE_SECONDS (two minutes unless told; ten
# minutes, 600, is the longer run to do by hand).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="-fsanitize=thread -O1" -DCMAKE_C_FLAGS="-fsanitize=thread -O1" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DTOLVO_BUILD_BENCHMARKS=OFF >/dev/null

# Test discovery runs the sanitised program during the build, so both go without randomisation.
scripts/without-aslr.sh cmake --build build-tsan --target processor_stress_tests
HOME="$(mktemp -d)" TOLVO_HOST_STATE_SECONDS="${TOLVO_HOST_STATE_SECONDS:-120}" TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/processor/tsan.supp" \
    scripts/without-aslr.sh build-tsan/tests/processor/processor_stress_tests
