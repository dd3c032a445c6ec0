// Cost of the reed-bore voice at 48 kHz: a held note (also with a tone profile, flat or following the
// register), a trilled note, an idle
// voice, and a phrase with note changes, for each instruction-set path the machine supports and for the
// reference voice, side by side in one run so their ratio holds even on a busy machine.
// Counters: ns_per_sample (CPU nanoseconds per sample) and realtime_factor (seconds of audio rendered per
// CPU second).
#include "voice/ReedBoreVoice.h"
#include "voice/VoiceKernels.h"

#if TOLVO_BENCH_REFERENCE_VOICE
#include "ReferenceVoice.h"
#endif

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <cstdint>
#include <ctime>
#include <string>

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

// Times the rendering itself in CPU time, so the two figures are plain numbers in their own units.
class CpuClock
{
public:
    CpuClock() : start (std::clock()) {}
    double seconds() const { return (double) (std::clock() - start) / CLOCKS_PER_SEC; }

private:
    std::clock_t start;
};

void reportCounters (benchmark::State& state, std::int64_t samples, double cpuSeconds)
{
    if (samples <= 0 || cpuSeconds <= 0.0)
        return;
    state.counters["ns_per_sample"] = benchmark::Counter (cpuSeconds * 1e9 / (double) samples);
    state.counters["realtime_factor"] = benchmark::Counter ((double) samples / sampleRate / cpuSeconds);
}

// Renders one block per iteration, as the processor calls the voice, and reports the counters.
template <typename Voice> void renderBlocks (benchmark::State& state, Voice& voice)
{
    std::array<float, blockSize> block{};
    std::int64_t samples = 0;
    const CpuClock clock;
    for (auto _ : state)
    {
        voice.render (block.data(), blockSize);
        benchmark::DoNotOptimize (block.data());
        benchmark::ClobberMemory();
        samples += blockSize;
    }
    reportCounters (state, samples, clock.seconds());
}

template <typename Voice> void heldNote (benchmark::State& state)
{
    flushDenormals();
    Voice voice;
    voice.prepare (sampleRate);
    voice.breathInput = 0.92f;
    voice.vibratoInput = 1.0f;
    voice.noteOn (60, 0.8f);

    std::array<float, blockSize> block{};
    for (int i = 0; i < 48000 / blockSize; ++i) // past the attack and the vibrato fade-in
        voice.render (block.data(), blockSize);

    renderBlocks (state, voice);
}

// The held note again, with a tone profile moving every table it can: the fast voice only.
void heldNoteWithProfile (benchmark::State& state)
{
    flushDenormals();
    ToneProfile profile;
    profile.envelopeOffsetDb.fill (3.0f);
    profile.dynamicsSlopeOffsetDb.fill (-1.0f);
    profile.lowHarmonicOffsetDb.fill (2.0f);
    profile.noiseOffsetDb.fill (-4.0f);
    const auto tables = VoiceKernels::spectrumTablesFor (profile);
    ReedBoreVoice voice;
    voice.prepare (sampleRate);
    voice.useSpectrumTables (tables);
    voice.breathInput = 0.92f;
    voice.vibratoInput = 1.0f;
    voice.noteOn (60, 0.8f);

    std::array<float, blockSize> block{};
    for (int i = 0; i < 48000 / blockSize; ++i)
        voice.render (block.data(), blockSize);

    renderBlocks (state, voice);
}

// The held note with a tone that follows the register: three anchors with the note between two of them,
// so every frame blends two anchors' tables, on top of the flat offsets.
void heldNoteWithRegisterProfile (benchmark::State& state)
{
    flushDenormals();
    ToneProfile profile;
    profile.envelopeOffsetDb.fill (3.0f);
    profile.noiseOffsetDb.fill (-4.0f);
    for (const float note : {50.0f, 62.0f, 74.0f})
    {
        ToneProfile::RegisterAnchor anchor;
        anchor.note = note;
        anchor.envelopeOffsetDb.fill (note / 20.0f);
        anchor.dynamicsSlopeOffsetDb.fill (-1.0f);
        anchor.lowHarmonicOffsetDb.fill (2.0f);
        anchor.noiseOffsetDb.fill (-note / 30.0f);
        anchor.oddEvenDb.fill (note / 10.0f);
        anchor.topRollOffDbPerOctave = note / 3.0f;
        anchor.levelWanderDb = 0.5f;
        profile.anchors.push_back (anchor);
    }
    profile.onsetBrightnessScale = 0.8f;
    // On the heap, as the processor holds them (in its exchange): on the stack beside the voice, their reads
    // can fall 4 KiB apart from the voice's own writes, and the processor then waits on false dependencies.
    const auto tablesOwned = std::make_unique<VoiceKernels::SpectrumTables> (VoiceKernels::spectrumTablesFor (profile));
    const auto& tables = *tablesOwned;
    ReedBoreVoice voice;
    voice.prepare (sampleRate);
    voice.useSpectrumTables (tables);
    voice.breathInput = 0.92f;
    voice.vibratoInput = 1.0f;
    voice.noteOn (60, 0.8f);

    std::array<float, blockSize> block{};
    for (int i = 0; i < 48000 / blockSize; ++i)
        voice.render (block.data(), blockSize);

    renderBlocks (state, voice);
}

template <typename Voice> void heldNoteWithTrill (benchmark::State& state)
{
    flushDenormals();
    Voice voice;
    voice.prepare (sampleRate);
    voice.settings.trillSemitones = 2.0f;
    voice.breathInput = 0.92f;
    voice.vibratoInput = 1.0f;
    voice.noteOn (60, 0.8f);

    renderBlocks (state, voice);
}

template <typename Voice> void idleVoice (benchmark::State& state)
{
    flushDenormals();
    Voice voice;
    voice.prepare (sampleRate);

    renderBlocks (state, voice);
}

// A legato phrase with a re-attack and a rest: each iteration plays 2 s of it.
template <typename Voice> void phrase (benchmark::State& state)
{
    flushDenormals();
    Voice voice;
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
    const CpuClock clock;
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
    reportCounters (state, samples, clock.seconds());
}

// The fast voice on one path: the path is forced for the voice the benchmark prepares.
template <void (*run) (benchmark::State&)> void onPath (benchmark::State& state, VoiceKernels::Path path)
{
    VoiceKernels::overridePath (&path);
    run (state);
    VoiceKernels::overridePath (nullptr);
}

const char* pathName (VoiceKernels::Path path)
{
    return path == VoiceKernels::Path::avx2 ? "avx2" : "portable";
}

template <template <typename> class Scenario> void registerScenario (const std::string& name)
{
#if TOLVO_BENCH_REFERENCE_VOICE
    benchmark::RegisterBenchmark ((name + "/reference").c_str(), Scenario<ReferenceVoice>::run);
#endif
    for (auto path : VoiceKernels::supportedPaths())
        benchmark::RegisterBenchmark ((name + "/" + pathName (path)).c_str(),
                                      onPath<Scenario<ReedBoreVoice>::run>, path);
}

template <typename Voice> struct HeldNote
{
    static void run (benchmark::State& state) { heldNote<Voice> (state); }
};
template <typename Voice> struct HeldNoteWithTrill
{
    static void run (benchmark::State& state) { heldNoteWithTrill<Voice> (state); }
};
template <typename Voice> struct IdleVoice
{
    static void run (benchmark::State& state) { idleVoice<Voice> (state); }
};
template <typename Voice> struct Phrase
{
    static void run (benchmark::State& state) { phrase<Voice> (state); }
};
} // namespace

int main (int argc, char** argv)
{
    registerScenario<HeldNote> ("heldNote");
    for (auto path : VoiceKernels::supportedPaths())
        benchmark::RegisterBenchmark ((std::string ("heldNoteWithProfile/") + pathName (path)).c_str(),
                                      onPath<heldNoteWithProfile>, path);
    for (auto path : VoiceKernels::supportedPaths())
        benchmark::RegisterBenchmark ((std::string ("heldNoteWithRegisterProfile/") + pathName (path)).c_str(),
                                      onPath<heldNoteWithRegisterProfile>, path);
    registerScenario<HeldNoteWithTrill> ("heldNoteWithTrill");
    registerScenario<IdleVoice> ("idleVoice");
    registerScenario<Phrase> ("phrase");

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
