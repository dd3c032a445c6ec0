// The whole instrument as a host runs it: voice, room, levels and mixing at 48 kHz in 512-sample
// blocks. "realtime_factor" is seconds of audio per second of computation on one core.

#include "RealtimeCounters.h"
#include "processor/TolvoProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

struct Rig
{
    Rig()
    {
        processor.setRateAndBufferSizeDetails (rate, blockSize);
        processor.prepareToPlay (rate, blockSize);
    }

    void run (int numBlocks)
    {
        for (int b = 0; b < numBlocks; ++b)
        {
            processor.processBlock (audio, midi);
            midi.clear();
        }
    }

    TolvoProcessor processor;
    juce::AudioBuffer<float> audio{2, blockSize};
    juce::MidiBuffer midi;
};

// A held note two seconds in: attack over, vibrato and the room's tail in full swing.
void BM_ProcessorHeldNote (benchmark::State& state)
{
    Rig rig;
    rig.midi.addEvent (juce::MidiMessage::noteOn (1, 67, (juce::uint8) 100), 0);
    rig.run ((int) (2.0 * rate / blockSize));

    RealtimeCounters counters;
    for (auto _ : state)
    {
        rig.processor.processBlock (rig.audio, rig.midi);
        benchmark::DoNotOptimize (rig.audio.getReadPointer (0));
    }
    counters.report (state, (double) state.iterations() * blockSize, rate);
}
BENCHMARK (BM_ProcessorHeldNote);

// Nothing sounding: a note was played and released and the room's tail has died away completely.
void BM_ProcessorIdle (benchmark::State& state)
{
    Rig rig;
    rig.midi.addEvent (juce::MidiMessage::noteOn (1, 67, (juce::uint8) 100), 0);
    rig.run ((int) (1.0 * rate / blockSize));
    rig.midi.addEvent (juce::MidiMessage::noteOff (1, 67), 0);
    rig.run ((int) (100.0 * rate / blockSize));

    RealtimeCounters counters;
    for (auto _ : state)
    {
        rig.processor.processBlock (rig.audio, rig.midi);
        benchmark::DoNotOptimize (rig.audio.getReadPointer (0));
    }
    counters.report (state, (double) state.iterations() * blockSize, rate);
}
BENCHMARK (BM_ProcessorIdle);
} // namespace

BENCHMARK_MAIN();
