#pragma once

// Reads a Standard MIDI File into one time-ordered list of channel messages, in seconds, with every
// track merged and every tempo change applied. Strict on purpose: a file whose timing or lengths
// cannot be trusted is refused with a one-line reason rather than half-read into silence or into a
// render that never ends. Plain C++ with no framework, so it can be fuzzed on its own; any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One channel message (note, controller, program, pressure or pitch bend) at its time.
struct TimedMidiEvent
{
    double seconds;
    std::uint8_t bytes[3];
    std::uint8_t size;
};

class MidiFileReader
{
public:
    struct Result
    {
        std::vector<TimedMidiEvent> events; // sorted by time; ties keep track order, note-offs first
        double endSeconds = 0.0;            // the latest event of any kind, end-of-track marks included
        bool hasNotes = false;              // at least one note-on with a velocity above 0
        std::string error;                  // empty when the file was read; else follows the file's name:
                                            // "'song.mid' <error>"
    };

    // Files above this size are refused before they are read into memory.
    static constexpr std::size_t maxFileBytes = 200u * 1024u * 1024u;

    static Result read (const std::uint8_t* data, std::size_t size);
};
