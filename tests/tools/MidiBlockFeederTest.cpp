// The renderer's block feeder: every event at its own sample, in order, with a crowd of events at one
// instant spread over short blocks instead of one block the framework's buffer takes quadratic time
// over.

#include "processor/MidiBlockFeeder.h"

#include <gtest/gtest.h>

namespace
{
struct Delivered
{
    std::int64_t sample;
    int note;
};

// Runs the feeder over `totalSamples` in blocks of `blockSize`; returns every event where it landed.
std::vector<Delivered> feedAll (const std::vector<TimedMidiEvent>& events, double rate, int blockSize,
                                std::int64_t totalSamples, int& largestBlockEvents, int& shortBlocks)
{
    MidiBlockFeeder feeder (events, rate);
    juce::MidiBuffer midi;
    std::vector<Delivered> delivered;
    largestBlockEvents = 0;
    shortBlocks = 0;
    for (std::int64_t start = 0; start < totalSamples;)
    {
        const int wanted = (int) std::min<std::int64_t> (blockSize, totalSamples - start);
        const int n = feeder.fill (midi, start, wanted);
        EXPECT_GE (n, 1);
        EXPECT_LE (n, wanted);
        shortBlocks += n < wanted ? 1 : 0;
        largestBlockEvents = std::max (largestBlockEvents, midi.getNumEvents());
        for (const auto metadata : midi)
        {
            EXPECT_LT (metadata.samplePosition, n);
            delivered.push_back ({start + metadata.samplePosition, metadata.getMessage().getNoteNumber()});
        }
        start += n;
    }
    EXPECT_TRUE (feeder.finished());
    return delivered;
}

TimedMidiEvent noteOn (double seconds, int note)
{
    return {seconds, {0x90, (std::uint8_t) note, 100}, 3};
}
} // namespace

// A few events a block: full blocks, each event exactly on the sample its time falls on.
TEST (MidiBlockFeederTest, SparseEventsLandOnTheirSamples)
{
    const std::vector<TimedMidiEvent> events{noteOn (0.0, 60), noteOn (0.01, 61), noteOn (0.0107, 62),
                                             noteOn (1.0, 63)};
    int largest = 0, shortBlocks = 0;
    const auto delivered = feedAll (events, 48000.0, 512, 96000, largest, shortBlocks);
    ASSERT_EQ (delivered.size(), 4u);
    const std::int64_t expected[] = {0, 480, 513, 48000};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ (delivered[i].sample, expected[i]) << i;
    EXPECT_EQ (shortBlocks, 0);
}

// 1000 notes at one instant (0.5 s: sample 24000) and one at 0.6 s: all arrive in order, no block
// holds more than the limit, the crowd is late by at most the few samples it is spread over, and the
// event after it is on its own sample again.
TEST (MidiBlockFeederTest, ACrowdAtOneInstantIsSpreadOverShortBlocks)
{
    std::vector<TimedMidiEvent> events;
    for (int i = 0; i < 1000; ++i)
        events.push_back (noteOn (0.5, i % 128));
    events.push_back (noteOn (0.6, 127));

    int largest = 0, shortBlocks = 0;
    const auto delivered = feedAll (events, 48000.0, 512, 48000, largest, shortBlocks);
    ASSERT_EQ (delivered.size(), 1001u);
    EXPECT_LE (largest, MidiBlockFeeder::maxEventsPerBlock);
    EXPECT_GT (shortBlocks, 0);
    for (size_t i = 0; i < 1000; ++i)
    {
        EXPECT_EQ (delivered[i].note, (int) i % 128) << i;
        EXPECT_GE (delivered[i].sample, 24000) << i;
        EXPECT_LE (delivered[i].sample, 24003) << i;
    }
    EXPECT_EQ (delivered[1000].sample, 28800);
}
