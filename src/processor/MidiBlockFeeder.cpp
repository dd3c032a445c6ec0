#include "processor/MidiBlockFeeder.h"

#include <algorithm>
#include <cmath>

MidiBlockFeeder::MidiBlockFeeder (const std::vector<TimedMidiEvent>& eventList, double sampleRate)
    : events (eventList), rate (sampleRate)
{
}

int MidiBlockFeeder::fill (juce::MidiBuffer& midi, std::int64_t blockStart, int maxSamples)
{
    midi.clear();
    int length = maxSamples;
    int taken = 0, lastPosition = 0;

    for (; next < events.size(); ++next)
    {
        const auto& event = events[next];
        const auto sample = (std::int64_t) std::floor (event.seconds * rate);
        if (sample >= blockStart + length)
            break;

        const auto position = (int) std::max<std::int64_t> (0, sample - blockStart);
        if (taken == maxEventsPerBlock)
        {
            // Full: the block ends where this event falls, or just after the last one taken when they
            // share a sample; this one opens the next block.
            length = std::max (lastPosition + 1, position);
            break;
        }
        midi.addEvent (event.bytes, event.size, position);
        lastPosition = position;
        ++taken;
    }
    return length;
}
