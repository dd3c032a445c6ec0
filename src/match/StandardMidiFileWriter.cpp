/*
 * Turns events at absolute seconds into a MIDI file in memory. The track is built first because
 * its length stands in front of it in the file; the header and the track are then joined.
 */
#include "match/StandardMidiFileWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace
{
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t metaEvent = 0xff;
constexpr std::uint8_t textMeta = 0x01;
constexpr std::uint8_t tempoMeta = 0x51;
constexpr std::uint8_t endOfTrackMeta = 0x2f;

// 5000 in two bytes becomes 0x13 0x88. Bits above the given width are dropped.
void appendBigEndian (Bytes& to, std::uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        to.push_back ((std::uint8_t) (value >> (8 * i)));
}

// A variable-length number, seven bits a byte, most significant first.
void appendNumber (Bytes& to, std::uint32_t value)
{
    // Five groups of seven bits are enough for 32 bits.
    std::uint8_t reversed[5];
    int count = 0;
    // Runs at least once, so zero still gives its one byte. 5000 is found as 0x08, 0xa7 and
    // written as 0xa7 0x08; the byte without the top bit ends the number.
    do
    {
        reversed[count] = (std::uint8_t) ((value & 0x7f) | (count > 0 ? 0x80 : 0));
        ++count;
        value >>= 7;
    } while (value != 0);
    while (count > 0)
        to.push_back (reversed[--count]);
}

void appendMeta (Bytes& track, std::uint32_t delta, std::uint8_t type, const Bytes& data)
{
    appendNumber (track, delta);
    track.push_back (metaEvent);
    track.push_back (type);
    appendNumber (track, (std::uint32_t) data.size());
    track.insert (track.end(), data.begin(), data.end());
}
} // namespace

std::vector<std::uint8_t> StandardMidiFileWriter::write (const std::vector<TimedMidiEvent>& events,
                                                         float a4Hz)
{
    // 5000 * 1000000 / 500000 = 10000 ticks a second.
    constexpr double ticksPerSecond = ticksPerBeat * 1.0e6 / microsecondsPerBeat;

    Bytes track;
    // The tempo is a three-byte number: 500000 is 07 a1 20 in hex.
    appendMeta (track, 0, tempoMeta,
                {(std::uint8_t) (microsecondsPerBeat >> 16), (std::uint8_t) (microsecondsPerBeat >> 8),
                 (std::uint8_t) microsecondsPerBeat});
    char text[64];
    std::snprintf (text, sizeof (text), "Tolvo match: A4 = %.2f Hz", (double) a4Hz);
    appendMeta (track, 0, textMeta, Bytes (text, text + std::char_traits<char>::length (text)));

    std::uint32_t now = 0;
    for (const auto& event : events)
    {
        // 1.23456 s becomes tick 12346; a time below zero becomes 0.
        const auto tick = (std::uint32_t) std::max (0.0, std::round (event.seconds * ticksPerSecond));
        // Steps are taken between rounded ticks, so rounding errors do not add up. An event
        // earlier than the one before gets a step of 0; the unsigned subtraction would otherwise
        // wrap round to a huge one.
        appendNumber (track, std::max (tick, now) - now);
        now = std::max (tick, now);
        track.insert (track.end(), event.bytes, event.bytes + event.size);
    }
    appendMeta (track, 0, endOfTrackMeta, {});

    Bytes file{'M', 'T', 'h', 'd'};
    // The header's length: three two-byte fields follow.
    appendBigEndian (file, 6, 4);
    appendBigEndian (file, 0, 2); // format 0
    appendBigEndian (file, 1, 2); // one track
    // Must stay below 0x8000, since a set top bit would mean time-code units instead of ticks a
    // beat.
    appendBigEndian (file, ticksPerBeat, 2);
    file.insert (file.end(), {'M', 'T', 'r', 'k'});
    appendBigEndian (file, (std::uint32_t) track.size(), 4);
    file.insert (file.end(), track.begin(), track.end());
    return file;
}
