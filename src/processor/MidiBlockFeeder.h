#pragma once

// Hands the processor a file's MIDI block by block, each event at the sample its time falls on.
//
// The framework's MIDI buffer looks for the place of every event it is given from its start, so one
// block holding k events costs k * k / 2 steps: a file with a million events at one instant would
// take many minutes. A block therefore carries at most `maxEventsPerBlock` events; where more fall
// due, the block ends at the sample of the last one it took and the next block starts with the rest
// (at its first sample, a few samples late at most in such a crowd). Files with fewer events per
// block than that render exactly as before. Used by one thread at a time: tolvo-render's and the match
// report's offline renders.

#include "io/MidiFileReader.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

class MidiBlockFeeder
{
public:
    static constexpr int maxEventsPerBlock = 256;

    MidiBlockFeeder (const std::vector<TimedMidiEvent>& events, double sampleRate);

    // Puts the events due in [blockStart, blockStart + maxSamples) into `midi` (cleared first) and
    // returns how many samples the block covers: maxSamples, or fewer when the block is full.
    int fill (juce::MidiBuffer& midi, std::int64_t blockStart, int maxSamples);

    bool finished() const { return next == events.size(); }

private:
    const std::vector<TimedMidiEvent>& events;
    double rate;
    size_t next = 0;
};
