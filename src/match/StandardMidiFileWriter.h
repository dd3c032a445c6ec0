#pragma once

// Writes a performance (timed channel messages) as a Standard MIDI File: format 0, one track, one tempo,
// and a text event naming the tuning the notes were heard at, so a player can open what the instrument
// played in any sequencer. Any thread; holds no state.

#include "io/MidiFileReader.h"

#include <cstdint>
#include <vector>

class StandardMidiFileWriter
{
public:
    // 120 beats a minute at 5000 ticks a beat: a tick is 0.1 ms, finer than any onset a take resolves.
    static constexpr std::uint32_t microsecondsPerBeat = 500000;
    static constexpr std::uint32_t ticksPerBeat = 5000;

    // The file's bytes. Times are rounded to the nearest tick; events must be sorted by time.
    static std::vector<std::uint8_t> write (const std::vector<TimedMidiEvent>& events, float a4Hz);
};
