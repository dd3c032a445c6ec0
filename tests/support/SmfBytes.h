#pragma once

// Standard MIDI Files byte by byte, for the renderer's tests: hostile ones in particular, which no
// MIDI writer would produce.

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace smf
{
using Bytes = std::vector<std::uint8_t>;

// A variable-length number, 7 bits a byte.
inline Bytes number (std::uint32_t value)
{
    Bytes reversed{(std::uint8_t) (value & 0x7f)};
    while ((value >>= 7) != 0)
        reversed.push_back ((std::uint8_t) ((value & 0x7f) | 0x80));
    return Bytes (reversed.rbegin(), reversed.rend());
}

inline void append (Bytes& to, const Bytes& more)
{
    to.insert (to.end(), more.begin(), more.end());
}

inline void appendBigEndian (Bytes& to, std::uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        to.push_back ((std::uint8_t) (value >> (8 * i)));
}

// "MThd", length 6, format, number of tracks, division.
inline Bytes header (std::uint32_t format, std::uint32_t tracks, std::uint32_t division)
{
    Bytes b{'M', 'T', 'h', 'd'};
    appendBigEndian (b, 6, 4);
    appendBigEndian (b, format, 2);
    appendBigEndian (b, tracks, 2);
    appendBigEndian (b, division, 2);
    return b;
}

// "MTrk" around `events`; `claimedLength` replaces the true length when it is not negative.
inline Bytes track (const Bytes& events, long long claimedLength = -1)
{
    Bytes b{'M', 'T', 'r', 'k'};
    appendBigEndian (b, claimedLength >= 0 ? (std::uint32_t) claimedLength : (std::uint32_t) events.size(),
                     4);
    append (b, events);
    return b;
}

inline Bytes file (Bytes head, std::initializer_list<Bytes> tracks)
{
    for (const auto& t : tracks)
        append (head, t);
    return head;
}

// Events with their delta times.
inline Bytes event (std::uint32_t delta, std::initializer_list<std::uint8_t> message)
{
    auto b = number (delta);
    b.insert (b.end(), message.begin(), message.end());
    return b;
}

inline Bytes tempo (std::uint32_t delta, std::uint32_t microsecondsPerQuarter)
{
    return event (delta,
                  {0xff, 0x51, 0x03, (std::uint8_t) (microsecondsPerQuarter >> 16),
                   (std::uint8_t) (microsecondsPerQuarter >> 8), (std::uint8_t) microsecondsPerQuarter});
}

inline Bytes endOfTrack (std::uint32_t delta = 0)
{
    return event (delta, {0xff, 0x2f, 0x00});
}

inline Bytes join (std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const auto& p : parts)
        append (b, p);
    return b;
}

// One note of `ticks` on channel 1, then the end of the track.
inline Bytes oneNote (std::uint32_t ticks, std::uint8_t note = 62)
{
    return join ({event (0, {0x90, note, 100}), event (ticks, {0x80, note, 0}), endOfTrack()});
}
} // namespace smf
