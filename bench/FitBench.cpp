// The whole fit of a minute-long take at 48 kHz, as the menu and tolvo-match --fit run it: listening,
// the tone refitted over its renders, the settings tried and the attack choices. The renders of each
// stage run at once on the machine's cores, so the benchmark's own CPU time (the main thread's) says
// little: "cpu_seconds" is the whole process's, "wall_seconds" the time a player waits. The targets: under
// 30 s of CPU (run it under `taskset -c 0` for one core) and under 10 s of wall on four cores.

#include "RealtimeCounters.h"
#include "fit/ToneFit.h"
#include "match/PerformanceRenderer.h"
#include "engine/KeyswitchTable.h"
#include "processor/EngineSetup.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>

namespace
{
constexpr double rate = 48000.0;
constexpr double takeSeconds = 60.0;

// A minute of the instrument, with a tone of its own, playing a scale soft to loud and back with
// its vibrato: a take with the notes, dynamics and spectra of a real one.
analysis::MonoRecording take()
{
    const auto message = [] (double t, int a, int b, int c)
    { return TimedMidiEvent{t, {(std::uint8_t) a, (std::uint8_t) b, (std::uint8_t) c}, 3}; };
    std::vector<TimedMidiEvent> events{message (0.0, 0xb0, 11, 127), message (0.0, 0x90, keyswitchNote ("Auto"), 127)};
    const int scale[] = {62, 64, 66, 67, 69, 71, 73, 74, 76, 78, 79, 81, 83, 84, 86};
    int i = 0;
    for (double t = 0.2; t + 1.0 < takeSeconds; t += 0.75, ++i)
    {
        const int note = scale[i % 15];
        events.push_back (message (t - 0.02, 0xb0, 1, 25 + (i * 37) % 100));
        events.push_back (message (t, 0x90, note, 100));
        events.push_back (message (t + 0.6, 0x80, note, 0));
    }
    std::stable_sort (events.begin(), events.end(), [] (const auto& a, const auto& b) { return a.seconds < b.seconds; });

    ToneProfile profile;
    for (size_t b = 0; b < profile.envelopeOffsetDb.size(); ++b)
        profile.envelopeOffsetDb[b] = 4.0f * std::sin (0.5f * (float) b);
    PerformanceRenderer::Request request;
    request.events = &events;
    request.sampleRate = rate;
    request.seconds = takeSeconds;
    request.configure = [&profile] (EngineSetup& setup) { setup.setToneProfile (profile); };
    std::string error;
    auto samples = PerformanceRenderer::render (request, error);
    return analysis::MonoRecording::fromSamples (std::move (*samples), rate);
}

void BM_FitAMinute (benchmark::State& state)
{
    const auto recording = take();
    RealtimeCounters counters;
    int renders = 0;
    double cpuSeconds = 0.0, wallSeconds = 0.0;
    for (auto _ : state)
    {
        const auto cpuStart = std::clock();
        const auto wallStart = std::chrono::steady_clock::now();
        const auto outcome = fit::ToneFit::fit (recording, {});
        cpuSeconds += (double) (std::clock() - cpuStart) / CLOCKS_PER_SEC;
        wallSeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - wallStart).count();
        if (!outcome.error.empty())
            state.SkipWithError (outcome.error.c_str());
        renders = outcome.renders;
    }
    state.counters["renders"] = renders;
    state.counters["parallel_renders"] = fit::ToneFit::parallelRenders();
    state.counters["cpu_seconds"] = cpuSeconds / (double) state.iterations();
    state.counters["wall_seconds"] = wallSeconds / (double) state.iterations();
    counters.report (state, takeSeconds * rate * (double) state.iterations(), rate);
}
} // namespace

BENCHMARK (BM_FitAMinute)->Unit (benchmark::kSecond)->Iterations (1);

BENCHMARK_MAIN();
