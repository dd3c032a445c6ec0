/*
 * Times the reverb's settings update and processing together, feeding the same block of noise in
 * on every iteration, and reports the cost through RealtimeCounters.
 */
#include "RealtimeCounters.h"
#include "engine/RoomReverb.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

// The room at 48 kHz on a noisy mono block, as the processor calls it: once per 512-sample block.
static void BM_RoomReverbBlock (benchmark::State& state)
{
    constexpr double sampleRate = 48000.0;
    const int blockSize = (int) state.range (0);

    RoomReverb reverb;
    reverb.prepare (sampleRate);

    std::vector<float> input ((size_t) blockSize), left ((size_t) blockSize), right ((size_t) blockSize);
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    for (auto& v : input)
        v = noise (rng);

    // Made after prepare and the noise fill, so neither counts towards the CPU time.
    RealtimeCounters counters;
    for (auto _ : state)
    {
        reverb.update (ReverbSettings{});
        reverb.process (input.data(), left.data(), right.data(), blockSize);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
        benchmark::ClobberMemory();
    }

    // Left and right together count as one sample: 1000 iterations at 512 give 512000.
    counters.report (state, (double) state.iterations() * blockSize, sampleRate);
}
// At 64 samples, update runs eight times as often per sample as at 512, so its fixed cost weighs
// more.
BENCHMARK (BM_RoomReverbBlock)->Arg (512)->Arg (64);

BENCHMARK_MAIN();
