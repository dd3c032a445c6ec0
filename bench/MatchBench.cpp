// The whole match of a minute-long take at 48 kHz: reading it, listening to it, playing the
// transcription through the processor, listening to that, comparing and writing the report with its
// pictures. "realtime_factor" is seconds of take matched per second of CPU; the target is above 12
// (under 5 s of CPU for 60 s).

#include "MessageThreadScope.h"
#include "RealtimeCounters.h"
#include "match/MatchRun.h"
#include "match/PerformanceRenderer.h"
#include "engine/KeyswitchTable.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

namespace
{
constexpr double rate = 48000.0;
constexpr double takeSeconds = 60.0;

// A minute of the instrument playing a slow scale up and down, legato pairs and detached notes, with
// its own vibrato: a take with the notes, features and spectra of a real one.
juce::File writeTake()
{
    const auto message = [] (double t, int a, int b, int c) {
        return TimedMidiEvent{t, {(std::uint8_t) a, (std::uint8_t) b, (std::uint8_t) c}, 3};
    };
    std::vector<TimedMidiEvent> events{message (0.0, 0xb0, 1, 90),
                                       message (0.0, 0x90, keyswitchNote ("Auto"), 127)};
    const int scale[] = {60, 62, 64, 65, 67, 69, 71, 72, 71, 69, 67, 65, 64, 62};
    int i = 0;
    for (double t = 0.2; t + 1.0 < takeSeconds; t += 0.75, ++i)
    {
        const int note = scale[i % 14];
        const bool legato = i % 2 == 1;
        events.push_back (message (t, 0x90, note, 90 + 5 * (i % 4)));
        events.push_back (message (t + (legato ? 0.76 : 0.6), 0x80, note, 0));
    }
    std::stable_sort (events.begin(), events.end(),
                      [] (const auto& a, const auto& b) { return a.seconds < b.seconds; });

    PerformanceRenderer::Request request;
    request.events = &events;
    request.sampleRate = rate;
    request.seconds = takeSeconds;
    std::string error;
    const auto samples = PerformanceRenderer::render (request, error);

    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("match-bench", ".wav");
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 24, {}, 0));
    stream.release();
    const float* channels[] = {samples->data()};
    writer->writeFromFloatArrays (channels, 1, (int) samples->size());
    return file;
}

void BM_MatchAMinute (benchmark::State& state)
{
    const MessageThreadScope messageThread;
    const auto take = writeTake();
    MatchRequest request;
    request.recording = take;
    request.outputFolder = take.getSiblingFile ("match-bench-report");

    RealtimeCounters counters;
    for (auto _ : state)
    {
        const auto outcome = MatchRun::run (request);
        if (!outcome.error.empty())
            state.SkipWithError (outcome.error.c_str());
    }
    counters.report (state, takeSeconds * rate * (double) state.iterations(), rate);
    take.deleteFile();
    request.outputFolder.deleteRecursively();
}
} // namespace

BENCHMARK (BM_MatchAMinute)->Unit (benchmark::kSecond)->Iterations (2);

BENCHMARK_MAIN();
