// Cost of listening to a take at 48 kHz: a minute of a reed-like phrase (notes of 0.2 to 0.8 s with
// vibrato, a trill and breath noise) through the whole analysis, and through the pitch tracker and the
// harmonic spectra alone. Counters: ns_per_sample and realtime_factor (seconds of audio per CPU second).
#include "RealtimeCounters.h"
#include "analysis/HarmonicAnalyser.h"
#include "analysis/PitchTracker.h"
#include "analysis/RecordingAnalyser.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>

namespace
{
constexpr double rate = 48000.0;
constexpr double seconds = 60.0;

// Builds the take sample by sample: choose the note, work out its pitch and gain, sum its
// harmonics, add breath noise, then move the phase on.
analysis::MonoRecording phrase()
{
    const int melody[] = {62, 64, 66, 67, 69, 71, 72, 74, 72, 71, 69, 67, 66, 64, 62, 69};
    // Read with the same index as the 16 notes, so the trill on note 15 takes length 7, which is
    // 0.6 s.
    const double lengths[] = {0.4, 0.2, 0.3, 0.8, 0.4, 0.25, 0.5, 0.6};
    // A fixed seed keeps the noise the same from run to run, so timings stay comparable.
    std::mt19937 random (7);
    std::normal_distribution<double> breath (0.0, 0.002);

    std::vector<float> samples ((size_t) (seconds * rate));
    double phase = 0.0, noteStart = 0.0;
    size_t index = 0;
    for (size_t i = 0; i < samples.size(); ++i)
    {
        const double t = (double) i / rate;
        if (t - noteStart >= lengths[index % 8])
        {
            noteStart = t;
            ++index;
        }
        const double held = t - noteStart;
        double note = melody[index % 16];
        // The pitch switches 14 times a second: 0.05 s in, the remainder is 0.7 and 69 sounds; at
        // 0.1 s it is 1.4 and 71 sounds.
        if (index % 16 == 15)
            note += std::fmod (held * 14.0, 2.0) >= 1.0 ? 2.0 : 0.0; // a trill
        const double cents = 25.0 * std::sin (2.0 * std::numbers::pi * 5.5 * held);
        // Vibrato depth grows over the first 0.3 s, so halfway there it reaches at most 12.5
        // cents.
        const double hz =
            440.0 * std::pow (2.0, (note - 69.0 + cents / 100.0 * std::min (held / 0.3, 1.0)) / 12.0);
        // The smallest wins: a 30 ms rise, full level, or a 20 ms fall that ends with the note.
        const double gain = std::min ({1.0, held / 0.03, (lengths[index % 8] - held) / 0.02});
        double sum = 0.0;
        for (int k = 1; k <= 24 && k * hz < 0.45 * rate; ++k)
            sum +=
                0.25 * std::pow (10.0, -1.5 * (k - 1) / 20.0) * std::sin (2.0 * std::numbers::pi * k * phase);
        samples[i] = (float) (sum * std::max (gain, 0.0) + breath (random));
        // Phase counts cycles and carries over between notes, so a pitch change causes no jump.
        // Dropping whole cycles is harmless because k is an integer.
        phase += hz / rate;
        phase -= std::floor (phase);
    }
    return analysis::MonoRecording::fromSamples (std::move (samples), rate);
}

const analysis::MonoRecording& recording()
{
    // Built on the first call and then shared; callers fetch it before starting their counters, so
    // synthesis is not timed.
    static const auto take = phrase();
    return take;
}

void wholeAnalysis (benchmark::State& state)
{
    const auto& take = recording();
    RealtimeCounters counters;
    for (auto _ : state)
        benchmark::DoNotOptimize (analysis::RecordingAnalyser::analyse (take));
    counters.report (state, (double) state.iterations() * (double) take.samples.size(), rate);
}

void pitchTrack (benchmark::State& state)
{
    const auto& take = recording();
    RealtimeCounters counters;
    for (auto _ : state)
        benchmark::DoNotOptimize (analysis::PitchTracker().track (take));
    counters.report (state, (double) state.iterations() * (double) take.samples.size(), rate);
}

void harmonicSpectra (benchmark::State& state)
{
    const auto& take = recording();
    // The spectra need pitch and notes, so the full analysis runs once here, before the clock
    // starts.
    const auto analysed = analysis::RecordingAnalyser::analyse (take);
    RealtimeCounters counters;
    for (auto _ : state)
        benchmark::DoNotOptimize (analysis::HarmonicAnalyser::analyse (take, analysed.pitch, analysed.notes));
    counters.report (state, (double) state.iterations() * (double) take.samples.size(), rate);
}
} // namespace

BENCHMARK (wholeAnalysis)->Unit (benchmark::kMillisecond);
BENCHMARK (pitchTrack)->Unit (benchmark::kMillisecond);
BENCHMARK (harmonicSpectra)->Unit (benchmark::kMillisecond);
BENCHMARK_MAIN();
