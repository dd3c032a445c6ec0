/*
 * Turns the bytes of a Standard MIDI File, bare or in a RIFF wrapper, into one list of channel
 * messages timed in seconds. The header is checked first, then each track chunk goes through its
 * own TrackParser, which appends to event and tempo lists shared by the whole file. Only when
 * every track has been read are both lists sorted by tick and walked together to turn ticks into
 * seconds, since a tempo set in one track governs the others too. The first fault ends the read
 * with an error text and no events.
 */
#include "io/MidiFileReader.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr std::uint32_t defaultMicrosecondsPerQuarter = 500000; // 120 bpm until a tempo says otherwise

// Reads at most 4 bytes, most significant first: 0x01 0xE0 gives 1 * 256 + 224 = 480. There is no
// bounds check here, so callers make sure the bytes exist.
std::uint32_t bigEndian (const std::uint8_t* p, int bytes)
{
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | p[i];
    return value;
}

std::string hexByte (std::uint8_t b)
{
    const char* digits = "0123456789ABCDEF";
    return std::string ("0x") + digits[b >> 4] + digits[b & 15];
}

// An event as read, before the tracks are merged and ticks become seconds.
struct RawEvent
{
    // Absolute, counted from the start of the track. 64 bits leave room for the sum of many deltas
    // of up to 28 bits each.
    std::uint64_t tick;
    std::uint32_t track;
    std::uint8_t bytes[3];
    std::uint8_t size; // 0: a meta or system-exclusive event, kept only for the file's end time
};

// Kept apart from the events because a tempo is needed for timing only and is not handed to the
// caller.
struct TempoChange
{
    std::uint64_t tick;
    std::uint32_t microsecondsPerQuarter;
};

// Walks one track chunk. Running status carries across meta and system-exclusive events, as the
// writers in the wild expect; everything else follows the file format to the letter.
class TrackParser
{
public:
    // The begin and end offsets count from the start of the file, not of the chunk, so error
    // messages can give a position in the file. The caller has checked that end lies inside the
    // data.
    TrackParser (const std::uint8_t* fileStart, std::size_t begin, std::size_t end, std::uint32_t trackIndex)
        : file (fileStart), pos (begin), limit (end), track (trackIndex)
    {
    }

    // Appends to the lists and only ever sets hasNotes to true, so results from earlier tracks
    // survive. On false the lists may hold part of this track, and the caller must drop them.
    bool parse (std::vector<RawEvent>& events, std::vector<TempoChange>& tempi, bool& hasNotes,
                std::string& error)
    {
        std::uint64_t tick = 0;
        std::uint8_t runningStatus = 0;

        while (pos < limit)
        {
            std::uint32_t delta = 0;
            if (!readNumber (delta, error))
                return false;
            tick += delta;

            if (pos >= limit)
                return fail (error, "has an event that runs past the end of its track");

            std::uint8_t status = file[pos];
            // A byte below 0x80 is not consumed here: it is the first data byte of a message that
            // reuses the last channel status. After 0x90 60 100, the bytes 0 62 100 are a delta of
            // 0 and another note-on, for key 62.
            if (status >= 0x80)
                ++pos;
            else if (runningStatus == 0)
                return fail (error, "has a data byte with no status byte before it");
            else
                status = runningStatus;

            if (status < 0xf0)
            {
                runningStatus = status;
                // The mask keeps the top three bits, so 0xC0 to 0xDF match and take one data byte;
                // the other channel messages take two.
                const std::size_t dataBytes = (status & 0xe0) == 0xc0 ? 1 : 2; // program and channel pressure
                // pos never passes limit, so this unsigned subtraction cannot wrap. The length
                // checks below rely on the same rule.
                if (limit - pos < dataBytes)
                    return fail (error, "has an event that runs past the end of its track");
                RawEvent event{tick, track, {status, 0, 0}, (std::uint8_t) (1 + dataBytes)};
                for (std::size_t i = 0; i < dataBytes; ++i)
                {
                    if (file[pos] >= 0x80)
                        return fail (error, "has a channel message cut short by the status byte " +
                                                hexByte (file[pos]));
                    event.bytes[1 + i] = file[pos++];
                }
                // A note-on with velocity 0 is a note-off by convention and does not count as a
                // note.
                if ((status & 0xf0) == 0x90 && event.bytes[2] > 0)
                    hasNotes = true;
                events.push_back (event);
                continue;
            }

            if (status == 0xff)
            {
                if (pos >= limit)
                    return fail (error, "has an event that runs past the end of its track");
                const std::uint8_t type = file[pos++];
                std::uint32_t length = 0;
                if (!readNumber (length, error))
                    return false;
                if (limit - pos < length)
                    return fail (error, "has an event that runs past the end of its track");

                if (type == 0x51)
                {
                    if (length != 3)
                        return fail (error, "has a tempo event of " + std::to_string (length) +
                                                " bytes instead of 3");
                    const auto microseconds = bigEndian (file + pos, 3);
                    if (microseconds == 0)
                        return fail (error, "sets a tempo of 0 at tick " + std::to_string (tick));
                    tempi.push_back ({tick, microseconds});
                }
                pos += length;
                // Recorded even though it carries no message, so that silence before the
                // end-of-track mark still counts towards the file's length.
                events.push_back ({tick, track, {0, 0, 0}, 0});
                if (type == 0x2f) // end of track: whatever follows inside the chunk is not part of it
                    return true;
                continue;
            }

            if (status == 0xf0 || status == 0xf7)
            {
                std::uint32_t length = 0;
                if (!readNumber (length, error))
                    return false;
                if (limit - pos < length)
                    return fail (error, "has an event that runs past the end of its track");
                pos += length;
                events.push_back ({tick, track, {0, 0, 0}, 0});
                continue;
            }

            --pos; // report the offending byte itself
            return fail (error,
                         "has the status byte " + hexByte (status) + ", which a MIDI file cannot hold");
        }
        // A track that simply runs out of bytes between two events is accepted without an
        // end-of-track event.
        return true;
    }

private:
    // A variable-length number: 7 bits a byte, at most 4 bytes.
    bool readNumber (std::uint32_t& value, std::string& error)
    {
        // Each byte adds its low 7 bits and a set top bit means more follow: 0x81 0x48 gives 1 *
        // 128 + 72 = 200.
        value = 0;
        for (int i = 0; i < 4; ++i)
        {
            if (pos >= limit)
                return fail (error, "has an event that runs past the end of its track");
            const auto b = file[pos++];
            value = (value << 7) | (b & 0x7fu);
            if ((b & 0x80) == 0)
                return true;
        }
        // Steps back so that the error names the first byte of the number.
        pos -= 4;
        return fail (error, "holds a variable-length number longer than 4 bytes");
    }

    // Reports pos as it stands, so callers move it to the byte at fault beforehand. It returns
    // false so that a caller can return its result directly.
    bool fail (std::string& error, const std::string& reason) const
    {
        error = reason + " (track " + std::to_string (track + 1) + ", byte " + std::to_string (pos) + ")";
        return false;
    }

    const std::uint8_t* file;
    std::size_t pos, limit;
    std::uint32_t track;
};

MidiFileReader::Result refuse (std::string reason)
{
    MidiFileReader::Result result;
    result.error = std::move (reason);
    return result;
}
} // namespace

MidiFileReader::Result MidiFileReader::read (const std::uint8_t* data, std::size_t size)
{
    constexpr const char* notMidi = "is not a Standard MIDI File";
    if (size > maxFileBytes)
        return refuse ("is larger than " + std::to_string (maxFileBytes / (1024 * 1024)) +
                       " MB, more than any MIDI file holds");

    // The file may come wrapped in a RIFF "RMID" container; the MIDI data starts at its "MThd".
    std::size_t pos = 0;
    if (size >= 4 && std::memcmp (data, "RIFF", 4) == 0)
    {
        // Tries every fourth offset from 4 to 36. If none matches, pos ends on a place that fails
        // the test below, so a wrapper without MIDI data is refused there.
        for (pos = 4; pos <= 36 && pos + 4 <= size; pos += 4)
            if (std::memcmp (data + pos, "MThd", 4) == 0)
                break;
    }
    if (size < pos + 8 || std::memcmp (data + pos, "MThd", 4) != 0)
        return refuse (notMidi);

    const auto headerLength = bigEndian (data + pos + 4, 4);
    pos += 8;
    if (headerLength < 6 || size - pos < headerLength)
        return refuse (std::string (notMidi) + ": its header is cut short");

    const auto format = bigEndian (data + pos, 2);
    const auto trackCount = bigEndian (data + pos + 2, 2);
    const auto division = bigEndian (data + pos + 4, 2);
    // Skips the length the header states, not a fixed 6 bytes, so a longer header is accepted and
    // its extra bytes are ignored.
    pos += headerLength;

    if (format > 2)
        return refuse (std::string (notMidi) + ": unknown format " + std::to_string (format));
    if (format == 0 && trackCount != 1)
        return refuse (std::string (notMidi) + ": format 0 holds one track, not " +
                       std::to_string (trackCount));

    // Seconds per tick: fixed for SMPTE timing, scaled by the tempo for ticks per quarter note.
    const bool smpte = (division & 0x8000) != 0;
    double secondsPerTick = 0.0, ticksPerQuarter = 0.0;
    if (smpte)
    {
        // The high byte is a negative frame rate. A division of 0xE728 gives 25 frames of 40
        // ticks, so 1000 ticks a second and 1 ms a tick.
        const int framesPerSecond = -(int) (std::int8_t) (division >> 8); // 1..128: the sign bit is set
        const int ticksPerFrame = (int) (division & 0xff);
        if (ticksPerFrame == 0)
            return refuse ("uses SMPTE timing with 0 ticks per frame");
        secondsPerTick = 1.0 / (framesPerSecond * ticksPerFrame);
    }
    else
    {
        if (division == 0)
            return refuse ("has a time division of 0 ticks per quarter note");
        ticksPerQuarter = division;
    }

    std::vector<RawEvent> raw;
    std::vector<TempoChange> tempi;
    Result result;

    std::uint32_t tracksRead = 0;
    // Only track chunks count towards the promised number. pos stays at or below size throughout,
    // which keeps the subtractions here from wrapping.
    while (tracksRead < trackCount)
    {
        if (size - pos < 8)
            return refuse ("promises " + std::to_string (trackCount) + " tracks but holds " +
                           std::to_string (tracksRead));
        const bool isTrack = std::memcmp (data + pos, "MTrk", 4) == 0;
        const auto length = bigEndian (data + pos + 4, 4);
        pos += 8;
        if (size - pos < length)
            return refuse ("has a chunk whose length runs past the end of the file (byte " +
                           std::to_string (pos - 4) + " claims " + std::to_string (length) + " bytes, " +
                           std::to_string (size - pos) + " remain)");
        if (isTrack) // chunks of other kinds are skipped, as the format asks
        {
            std::string error;
            TrackParser track (data, pos, pos + length, tracksRead);
            if (!track.parse (raw, tempi, result.hasNotes, error))
                return refuse (error);
            ++tracksRead;
        }
        // Moves by the chunk's stated length, wherever the parser stopped, because an end-of-track
        // event may come before the chunk's last byte.
        pos += length;
    }
    if (pos != size)
        return refuse ("holds " + std::to_string (size - pos) + " bytes after its last track");

    // All tracks on one time line: by tick, then by track; within a track and a tick, note-offs go
    // first so that a note ending where the next one starts does not cut the new one off.
    const auto rank = [] (const RawEvent& e)
    {
        return e.size != 0 &&
                       ((e.bytes[0] & 0xf0) == 0x80 || ((e.bytes[0] & 0xf0) == 0x90 && e.bytes[2] == 0))
                   ? 0
                   : 1;
    };
    // The sort must be stable: events that compare equal, such as a program change and the note-on
    // after it, keep their order in the file.
    std::stable_sort (raw.begin(), raw.end(),
                      [&rank] (const RawEvent& a, const RawEvent& b)
                      {
                          if (a.tick != b.tick)
                              return a.tick < b.tick;
                          if (a.track != b.track)
                              return a.track < b.track;
                          return rank (a) < rank (b);
                      });
    // Stable as well, so of several tempi on one tick the last one read wins; the earlier ones
    // span no ticks.
    std::stable_sort (tempi.begin(), tempi.end(),
                      [] (const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });

    // One pass over both sorted lists: a tempo change applies from its own tick on.
    std::size_t nextTempo = 0;
    std::uint64_t segmentTick = 0;
    double segmentSeconds = 0.0;
    if (!smpte)
        secondsPerTick = defaultMicrosecondsPerQuarter * 1.0e-6 / ticksPerQuarter;

    result.events.reserve (raw.size());
    for (const auto& event : raw)
    {
        // Closes a segment at each tempo change before this event. With 480 ticks per quarter and
        // a change to 250000 at tick 480, the first segment lasts 0.5 s, and an event at tick 960
        // falls at 0.5 + 480 * 0.25 / 480 = 0.75 s. A change on the event's own tick can wait, as
        // no time has passed under it. SMPTE timing ignores tempi.
        while (!smpte && nextTempo < tempi.size() && tempi[nextTempo].tick < event.tick)
        {
            segmentSeconds += (double) (tempi[nextTempo].tick - segmentTick) * secondsPerTick;
            segmentTick = tempi[nextTempo].tick;
            secondsPerTick = tempi[nextTempo].microsecondsPerQuarter * 1.0e-6 / ticksPerQuarter;
            ++nextTempo;
        }
        const double seconds = segmentSeconds + (double) (event.tick - segmentTick) * secondsPerTick;
        // Taken before the size test, so events that are not handed on still extend the end time.
        result.endSeconds = std::max (result.endSeconds, seconds);
        if (event.size != 0)
            result.events.push_back ({seconds, {event.bytes[0], event.bytes[1], event.bytes[2]}, event.size});
    }
    return result;
}
