#!/usr/bin/env bash
# Builds every libFuzzer target (tolvo_fuzz_*) with clang in build-fuzz/ and runs each for a fixed
# time on its seed corpus. Fails on any crash, hang, leak or out-of-bounds read.
#
#   scripts/fuzz.sh                 # every target, TOLVO_FUZZ_SECONDS (default 60) each, two at a time
#   scripts/fuzz.sh 3600            # every target for an hour each
#   scripts/fuzz.sh 600 state       # only tolvo_fuzz_state, for ten minutes
#
# A target's dictionary, fuzz/<name>.dict, is used when there is one.
# New inputs that widen coverage collect in build-fuzz/corpus/<name>/; a fault leaves its input in
# build-fuzz/artifacts/<name>/. Commit such an input to fuzz/regressions/<name>/ once it is mended:
# the normal test suites replay everything there.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-${TOLVO_FUZZ_SECONDS:-60}}"
only="${2:-}"
build=build-fuzz

bash scripts/setup.sh
# Only the fuzz targets and what they link are built; the framework's own flags optimise it fully.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
    -DTOLVO_BUILD_FUZZERS=ON -DTOLVO_BUILD_TESTS=OFF -DTOLVO_BUILD_BENCHMARKS=OFF >/dev/null

mapfile -t targets < <(cmake --build "$build" --target help | sed -n 's/^\(tolvo_fuzz_[A-Za-z0-9_]*\):.*/\1/p' | sort -u)
if [ -n "$only" ]; then
    targets=("tolvo_fuzz_$only")
fi
[ ${#targets[@]} -gt 0 ] || { echo "fuzz: no tolvo_fuzz_* targets" >&2; exit 1; }
cmake --build "$build" -j 2 --target "${targets[@]}"

# The instrument looks for a default recording in the home folder: give it an empty one.
export HOME="$PWD/$build/home"
mkdir -p "$HOME"
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:${UBSAN_OPTIONS:-}"

# One target's run; its summary or its fault goes to stderr when it ends.
fuzz_one() {
    local target="$1" name="${1#tolvo_fuzz_}"
    local corpus="$build/corpus/$name" artifacts="$build/artifacts/$name"
    mkdir -p "$corpus" "$artifacts"
    local seeds=() dir
    for dir in "fuzz/corpus/$name" "fuzz/regressions/$name"; do
        [ -d "$dir" ] && seeds+=("$dir")
    done
    local dictionary=()
    [ -f "fuzz/$name.dict" ] && dictionary=(-dict="fuzz/$name.dict")
    echo "fuzz: $target for ${seconds} s" >&2
    if ! scripts/without-aslr.sh "$build/fuzz/$target" "${dictionary[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -max_len=65536 -print_final_stats=1 -artifact_prefix="$artifacts/" \
            "$corpus" "${seeds[@]}" >"$artifacts/log.txt" 2>&1; then
        echo "fuzz: $target found a fault; input in $artifacts/, log in $artifacts/log.txt" >&2
        tail -n 40 "$artifacts/log.txt" >&2
        return 1
    fi
    grep -E '^stat::number_of_executed_units|^stat::new_units_added' "$artifacts/log.txt" | sed "s/^/fuzz: $target /" >&2 || true
}

# Each fuzzer runs on one core: as many at a time as there are cores (TOLVO_JOBS, default 2), each
# for its full time.
jobs="${TOLVO_JOBS:-2}"
status=0
running=()
for target in "${targets[@]}"; do
    fuzz_one "$target" &
    running+=($!)
    if [ ${#running[@]} -ge "$jobs" ]; then
        for pid in "${running[@]}"; do wait "$pid" || status=1; done
        running=()
    fi
done
for pid in "${running[@]}"; do wait "$pid" || status=1; done
exit "$status"
