// Cost of the reed-bore voice at 48 kHz: a held note, an idle voice, and a phrase with note changes.
// Counters: sec_per_sample (shown with an SI prefix, "n" = ns) and realtime (seconds of audio per CPU
// second).
#include "voice/ReedBoreVoice.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

// The voice runs on the audio thread with denormals flushed to zero for the whole block; measure it so.
void flushDenormals()
{
#if defined(__SSE2__) || defined(_M_X64)
    _mm_setcsr (_mm_getcsr() | 0x8040); // flush-to-zero and denormals-are-zero
#endif
}

void reportCounters (benchmark::State& state, std::int64_t samples)
{
    state.counters["sec_per_sample"] =
        benchmark::Counter ((double) samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime"] =
        benchmark::Counter ((double) samples / sampleRate, benchmark::Counter::kIsRate);
}

// Renders one block per iteration, as the processor calls the voice, and reports the counters.
void renderBlocks (benchmark::State& state, ReedBoreVoice& voice)
{
    std::array<float, blockSize> block{};
    std::int64_t samples = 0;
    for (auto _ : state)
    {
        voice.render (block.data(), blockSize);
        benchmark::DoNotOptimize (block.data());
        benchmark::ClobberMemory();
        samples += blockSize;
    }
    reportCounters (state, samples);
}

void heldNote (benchmark::State& state)
{
    flushDenormals();
    ReedBoreVoice voice;
    voice.prepare (sampleRate);
    voice.breathInput = 0.92f;
    voice.vibratoInput = 1.0f;
    voice.noteOn (60, 0.8f);

    std::array<float, blockSize> block{};
    for (int i = 0; i < 48000 / blockSize; ++i) // past the attack and the vibrato fade-in
        voice.render (block.data(), blockSize);

    renderBlocks (state, voice);
}

void heldNoteWithTrill (benchmark::State& state)
{
    flushDenormals();
    ReedBoreVoice voice;
    voice.prepare (sampleRate);
    voice.settings.trillSemitones = 2.0f;
    voice.breathInput = 0.92f;
    voice.vibratoInput = 1.0f;
    voice.noteOn (60, 0.8f);

    renderBlocks (state, voice);
}

void idleVoice (benchmark::State& state)
{
    flushDenormals();
    ReedBoreVoice voice;
    voice.prepare (sampleRate);

    renderBlocks (state, voice);
}

// A legato phrase with a re-attack and a rest: each iteration plays 2 s of it.
void phrase (benchmark::State& state)
{
    flushDenormals();
    ReedBoreVoice voice;
    voice.prepare (sampleRate);
    voice.breathInput = 0.92f;
    voice.vibratoInput = 1.0f;

    struct Step
    {
        int note;   // 0: release everything
        int blocks; // blocks to render after the event
    };
    const std::array<Step, 8> steps{
        {{60, 40}, {62, 30}, {64, 30}, {65, 50}, {0, 30}, {67, 40}, {0, 100}, {0, 55}}};

    std::array<float, blockSize> block{};
    std::int64_t samples = 0;
    for (auto _ : state)
    {
        int previous = 0;
        for (const auto& step : steps)
        {
            if (step.note > 0)
                voice.noteOn (step.note, 0.8f);
            if (previous > 0)
                voice.noteOff (previous);
            previous = step.note;

            for (int b = 0; b < step.blocks; ++b)
            {
                voice.render (block.data(), blockSize);
                benchmark::DoNotOptimize (block.data());
                benchmark::ClobberMemory();
            }
            samples += (std::int64_t) step.blocks * blockSize;
        }
        voice.allNotesOff();
    }
    reportCounters (state, samples);
}
} // namespace

BENCHMARK (heldNote);
BENCHMARK (heldNoteWithTrill);
BENCHMARK (idleVoice);
BENCHMARK (phrase);

BENCHMARK_MAIN();
