// tolvo-render's handling of a file's events: reading the MIDI file, and handing every event to the
// engine block by block at 48 kHz in 512-sample blocks. A file of n events must cost time in
// proportion to n, however the events crowd together: "ns_per_event" stays flat from 10 thousand to
// a million events, and the fitted complexity reads O(N).

#include "processor/MidiBlockFeeder.h"
#include "io/MidiFileReader.h"
#include "engine/TolvoEngine.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

void appendNumber (std::vector<std::uint8_t>& to, std::uint32_t value)
{
    std::uint8_t reversed[5];
    int n = 0;
    do
    {
        reversed[n] = (std::uint8_t) ((value & 0x7f) | (n > 0 ? 0x80 : 0)); // all but the last byte go on
        value >>= 7;
        ++n;
    } while (value != 0);
    while (n > 0)
        to.push_back (reversed[--n]);
}

// One track of `events` note-ons and note-offs, `ticksApart` ticks from one to the next (0: all at
// one instant, the worst case for a block's MIDI buffer), at 480 ticks a quarter note and 120 bpm.
std::vector<std::uint8_t> midiFile (std::uint32_t events, std::uint32_t ticksApart)
{
    std::vector<std::uint8_t> track;
    for (std::uint32_t i = 0; i < events; ++i)
    {
        appendNumber (track, i == 0 ? 1 : ticksApart);
        const auto note = (std::uint8_t) (48 + i / 2 % 24);
        track.insert (track.end(), {(std::uint8_t) (i % 2 == 0 ? 0x90 : 0x80), note,
                                    (std::uint8_t) (i % 2 == 0 ? 100 : 0)});
    }
    track.insert (track.end(), {0x00, 0xff, 0x2f, 0x00});

    std::vector<std::uint8_t> file{'M', 'T', 'h', 'd',  0,    0,   0,   6,   0,
                                   0,   0,   1,   0x01, 0xe0, 'M', 'T', 'r', 'k'};
    for (int shift = 24; shift >= 0; shift -= 8)
        file.push_back ((std::uint8_t) (track.size() >> shift));
    file.insert (file.end(), track.begin(), track.end());
    return file;
}

void renderEvents (benchmark::State& state, std::uint32_t ticksApart)
{
    const auto events = (std::uint32_t) state.range (0);
    const auto file = midiFile (events, ticksApart);

    TolvoEngine engine;
    engine.prepare (rate, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (MidiBlockFeeder::maxEventsPerBlock * 16);

    const auto started = std::clock();
    for (auto _ : state)
    {
        const auto result = MidiFileReader::read (file.data(), file.size());
        MidiBlockFeeder feeder (result.events, rate);
        for (std::int64_t start = 0; !feeder.finished();)
        {
            const int n = feeder.fill (midi, start, blockSize);
            engine.render (n, midi);
            start += n;
        }
        benchmark::DoNotOptimize (engine.left());
    }

    state.SetComplexityN (state.range (0));
    // Nanoseconds of CPU time per event, a plain number like the other benchmarks' figures.
    const double cpuSeconds = (double) (std::clock() - started) / CLOCKS_PER_SEC;
    state.counters["ns_per_event"] = cpuSeconds * 1e9 / ((double) state.iterations() * events);
}

// Every event at one instant: a crowd that one block would take quadratic time over.
void BM_RenderEventsAtOneInstant (benchmark::State& state)
{
    renderEvents (state, 0);
}
BENCHMARK (BM_RenderEventsAtOneInstant)
    ->Range (10000, 1000000)
    ->RangeMultiplier (10)
    ->Unit (benchmark::kMillisecond)
    ->Complexity (benchmark::oN);

// One tick apart (about 1 ms): dense, but spread over the whole render.
void BM_RenderEventsOneTickApart (benchmark::State& state)
{
    renderEvents (state, 1);
}
BENCHMARK (BM_RenderEventsOneTickApart)
    ->Range (10000, 100000)
    ->RangeMultiplier (10)
    ->Unit (benchmark::kMillisecond)
    ->Complexity (benchmark::oN);
} // namespace

BENCHMARK_MAIN();
