// tolvo-render's MIDI file reading under libFuzzer. Any bytes must give either a reason, or events the
// render loop can trust: times finite, in order and within the file's end, and only channel messages
// of their proper size. The normal tests run the committed corpus and regressions through this same
// entry point.

#include "io/MidiFileReader.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{
void require (bool condition, const char* what)
{
    if (!condition)
    {
        std::fprintf (stderr, "MIDI reader: %s\n", what);
        std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto result = MidiFileReader::read (data, size);
    if (!result.error.empty())
    {
        require (result.events.empty(), "a refused file still gave events");
        return 0;
    }

    require (std::isfinite (result.endSeconds) && result.endSeconds >= 0.0, "the end is not a finite time");
    double previous = 0.0;
    bool sawNote = false;
    for (const auto& event : result.events)
    {
        require (std::isfinite (event.seconds), "an event time is not finite");
        require (event.seconds >= previous, "the events are out of order");
        require (event.seconds <= result.endSeconds, "an event lies after the file's end");
        require (event.bytes[0] >= 0x80 && event.bytes[0] < 0xf0, "an event is not a channel message");
        require (event.size == ((event.bytes[0] & 0xe0) == 0xc0 ? 2 : 3), "an event has the wrong size");
        require (event.bytes[1] < 0x80 && (event.size == 2 ? event.bytes[2] == 0 : event.bytes[2] < 0x80),
                 "an event carries a status byte as data");
        sawNote = sawNote || ((event.bytes[0] & 0xf0) == 0x90 && event.bytes[2] > 0);
        previous = event.seconds;
    }
    require (sawNote == result.hasNotes, "the note flag disagrees with the events");
    return 0;
}
