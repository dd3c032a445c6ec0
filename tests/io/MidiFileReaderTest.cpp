// The renderer's MIDI reader on files built byte by byte, against times worked out by hand.

#include "io/MidiFileReader.h"
#include "SmfBytes.h"

#include <gtest/gtest.h>

namespace
{
MidiFileReader::Result read (const smf::Bytes& bytes)
{
    return MidiFileReader::read (bytes.data(), bytes.size());
}

struct Expected
{
    double seconds;
    std::uint8_t status, data1, data2;
};

void expectEvents (const MidiFileReader::Result& result, const std::vector<Expected>& expected)
{
    ASSERT_TRUE (result.error.empty()) << result.error;
    ASSERT_EQ (result.events.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE (i);
        const auto& e = result.events[i];
        EXPECT_NEAR (e.seconds, expected[i].seconds, 1e-12);
        EXPECT_EQ (e.bytes[0], expected[i].status);
        EXPECT_EQ (e.bytes[1], expected[i].data1);
        if (e.size == 3)
        {
            EXPECT_EQ (e.bytes[2], expected[i].data2);
        }
    }
}
} // namespace

// SMPTE timing, 25 frames of 40 ticks: a tick is 1 ms whatever the tempo says. Running status carries
// over a system-exclusive and a text event; a program change has one data byte.
TEST (MidiFileReaderTest, SmpteTimingWithRunningStatus)
{
    using namespace smf;
    const auto bytes = file (header (0, 1, 0xe728), {track (join ({
                                                        tempo (0, 1000000),
                                                        event (0, {0xc2, 71}),
                                                        event (250, {0x92, 60, 90}),
                                                        event (0, {0xf0, 0x03, 0x7e, 0x00, 0xf7}),
                                                        event (100, {0xff, 0x01, 0x02, 'h', 'i'}),
                                                        event (400, {60, 0}),
                                                        endOfTrack (250),
                                                    }))});
    const auto result = read (bytes);
    expectEvents (result, {{0.0, 0xc2, 71, 0}, {0.25, 0x92, 60, 90}, {0.75, 0x92, 60, 0}});
    EXPECT_NEAR (result.endSeconds, 1.0, 1e-12) << "the end-of-track mark sets the end";
    EXPECT_TRUE (result.hasNotes);
}

// Tracks merge by time, then in track order; within one track and tick, a note-off goes before a
// note-on written ahead of it, so a note ending where the next starts cannot silence the new one.
// 96 ticks a quarter at 120 bpm, then 60 bpm from tick 192 (1 s): tick 288 is 2 s.
TEST (MidiFileReaderTest, MergesTracksWithTempoChangesAndNoteOffsFirst)
{
    using namespace smf;
    const auto bytes =
        file (header (1, 2, 96),
              {track (join ({tempo (0, 500000), event (96, {0x90, 62, 100}), event (96, {0x90, 64, 100}),
                             event (0, {0x80, 62, 0}), tempo (0, 1000000), event (96, {0x80, 64, 0}),
                             endOfTrack()})),
               track (join ({event (192, {0xb0, 1, 90}), event (96, {0xe0, 0, 64}), endOfTrack()}))});
    const auto result = read (bytes);
    expectEvents (result, {{0.5, 0x90, 62, 100},
                           {1.0, 0x80, 62, 0},
                           {1.0, 0x90, 64, 100},
                           {1.0, 0xb0, 1, 90},
                           {2.0, 0x80, 64, 0},
                           {2.0, 0xe0, 0, 64}});
    EXPECT_NEAR (result.endSeconds, 2.0, 1e-12);
}

// A file in a RIFF "RMID" wrapper reads as the file inside it; a chunk of an unknown kind is skipped.
TEST (MidiFileReaderTest, ReadsWrappedFilesAndSkipsUnknownChunks)
{
    using namespace smf;
    auto inner =
        file (header (1, 1, 480), {Bytes{'X', 'y', 'z', 'w', 0, 0, 0, 2, 1, 2}, track (oneNote (480))});
    Bytes wrapped{'R', 'I', 'F', 'F'};
    appendBigEndian (wrapped, 0, 4);
    append (wrapped, Bytes{'R', 'M', 'I', 'D', 'd', 'a', 't', 'a'});
    appendBigEndian (wrapped, 0, 4);
    append (wrapped, inner);

    for (const auto* bytes : {&inner, &wrapped})
        expectEvents (read (*bytes), {{0.0, 0x90, 62, 100}, {0.5, 0x80, 62, 0}});
}
