// The performance file: what the writer puts down, the MIDI file reader reads back exactly.

#include "match/StandardMidiFileWriter.h"
#include "SmfBytes.h"
#include "io/MidiFileReader.h"
#include "engine/DemoPhrase.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
constexpr double tickSeconds = 1.0e-4;

TimedMidiEvent event (double seconds, std::uint8_t status, std::uint8_t a, std::uint8_t b)
{
    return {seconds, {status, a, b}, 3};
}
} // namespace

TEST (StandardMidiFileWriterTest, EveryEventReadsBackAtItsTime)
{
    // The built-in phrase as channel messages, plus what a transcription adds: pitch bend, expression,
    // events at one instant, a two-byte message and a time far from the start.
    std::vector<TimedMidiEvent> events;
    for (const auto& row : demoPhrase)
    {
        const auto bytes = row.message();
        events.push_back (event (row.timeSeconds, bytes[0], bytes[1], bytes[2]));
    }
    events.push_back (event (8.0, 0xe0, 0x12, 0x45));
    events.push_back (event (8.0, 0xb0, 11, 93));
    events.push_back ({8.5, {0xd0, 70, 0}, 2});
    events.push_back (event (1234.5678, 0xb0, 1, 0));

    const auto bytes = StandardMidiFileWriter::write (events, 441.5f);
    const auto read = MidiFileReader::read (bytes.data(), bytes.size());
    ASSERT_EQ (read.error, "");
    EXPECT_TRUE (read.hasNotes);
    ASSERT_EQ (read.events.size(), events.size());
    for (size_t i = 0; i < events.size(); ++i)
    {
        SCOPED_TRACE (i);
        // The reader puts note-offs first among events of one instant; the phrase has no such ties.
        EXPECT_NEAR (read.events[i].seconds, events[i].seconds, tickSeconds / 2);
        ASSERT_EQ (read.events[i].size, events[i].size);
        for (int b = 0; b < events[i].size; ++b)
            EXPECT_EQ (read.events[i].bytes[b], events[i].bytes[b]);
    }
    EXPECT_NEAR (read.endSeconds, 1234.5678, tickSeconds / 2);

    // Format 0, one track, and the tuning named in a text event.
    EXPECT_EQ (std::string (bytes.begin(), bytes.begin() + 4), "MThd");
    EXPECT_EQ (bytes[9], 0);  // format 0
    EXPECT_EQ (bytes[11], 1); // one track
    const std::string text (bytes.begin(), bytes.end());
    EXPECT_NE (text.find ("A4 = 441.50 Hz"), std::string::npos);
}

TEST (StandardMidiFileWriterTest, AnEmptyPerformanceIsStillAFile)
{
    const auto bytes = StandardMidiFileWriter::write ({}, 446.0f);
    const auto read = MidiFileReader::read (bytes.data(), bytes.size());
    EXPECT_EQ (read.error, "");
    EXPECT_TRUE (read.events.empty());
    EXPECT_FALSE (read.hasNotes);
}
