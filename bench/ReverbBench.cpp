#include "processor/RoomReverb.h"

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

    for (auto _ : state)
    {
        reverb.update ({ 3.5f, 7000.0f, 14.0f, 0.5f });
        reverb.process (input.data(), left.data(), right.data(), blockSize);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
        benchmark::ClobberMemory();
    }

    const auto samples = (double) state.iterations() * blockSize;
    state.counters["ns_per_sample"] =
        benchmark::Counter (samples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_factor"] = benchmark::Counter (samples / sampleRate, benchmark::Counter::kIsRate);
}
BENCHMARK (BM_RoomReverbBlock)->Arg (512)->Arg (64);

BENCHMARK_MAIN();
