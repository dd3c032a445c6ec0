// Reading a take goes through the player's door: what the player refuses, the analysis refuses with
// the same reason; a span outside the recording or longer than the limit is refused too; channels mix to
// their mean at the file's own rate.

#include "RecordingFixtures.h"
#include "TestFolder.h"
#include "analysis/MonoRecording.h"
#include "io/RecordingHeaderCheck.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace analysis;

namespace
{
// Appends the low `bytes` bytes of `value`, least significant first: 44100 (0xAC44) in 4 bytes
// goes out as 44 AC 00 00. `bytes` must not exceed 4, since shifting a 32-bit value by 32 or more
// is undefined.
void putLittleEndian (std::vector<std::uint8_t>& b, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b.push_back ((std::uint8_t) (value >> (8 * i)));
}

// A 16-bit PCM WAV header for `channels` at `rate` whose data chunk claims `claimedBytes`, followed by
// `actualBytes` of silence.
std::vector<std::uint8_t> wav (std::uint32_t channels, std::uint32_t rate, std::uint32_t claimedBytes,
                               std::uint32_t actualBytes)
{
    std::vector<std::uint8_t> b{'R', 'I', 'F', 'F'};
    // The RIFF size leaves out its own first 8 bytes: 36 more of header, then the data. It counts
    // `actualBytes`, so an overstated claim sits in the data chunk's size alone.
    putLittleEndian (b, 36 + actualBytes, 4);
    b.insert (b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    putLittleEndian (b, 16, 4);
    putLittleEndian (b, 1, 2);
    putLittleEndian (b, channels, 2);
    putLittleEndian (b, rate, 4);
    putLittleEndian (b, rate * channels * 2, 4);
    putLittleEndian (b, channels * 2, 2);
    putLittleEndian (b, 16, 2);
    b.insert (b.end(), {'d', 'a', 't', 'a'});
    putLittleEndian (b, claimedBytes, 4);
    b.resize (b.size() + actualBytes, 0);
    return b;
}

class RecordingDoor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = uniqueTemporaryPath ("tolvo-analysis-door");
        ASSERT_TRUE (folder.createDirectory());
    }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File write (const char* name, const std::vector<std::uint8_t>& bytes)
    {
        const auto file = folder.getChildFile (name);
        // EXPECT rather than ASSERT, because gtest's fatal assertions return no value and so
        // cannot be used in a function that returns one.
        EXPECT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
        return file;
    }

    juce::File folder;
};
} // namespace

TEST_F (RecordingDoor, RefusesWhatThePlayerRefusesWithItsReason)
{
    // The third file claims 4 * 441000 bytes, 10 s of 16-bit stereo, but holds 4096, or 1024
    // frames. The last two entries write nothing: one names a file that was not created, the other
    // is the folder itself.
    const std::vector<juce::File> refused{
        write ("9-channels.wav", wav (9, 44100, 9 * 2 * 100, 9 * 2 * 100)),
        write ("rate-1-hz.wav", wav (1, 1, 2000, 2000)),
        write ("data-claims-more.wav", wav (2, 44100, 4 * 441000, 4096)),
        write ("not-audio.wav", {'h', 'e', 'l', 'l', 'o'}),
        folder.getChildFile ("missing.flac"),
        folder,
    };
    for (const auto& file : refused)
    {
        SCOPED_TRACE (file.getFileName().toStdString());
        juce::AudioFormatManager formats;
        RecordingHeaderCheck::registerFormats (formats);
        juce::String playerReason;
        // The player has to refuse first, or there would be no reason to hold the analysis to.
        ASSERT_EQ (RecordingHeaderCheck::createReader (formats, file, &playerReason), nullptr);

        std::string error;
        EXPECT_FALSE (MonoRecording::read (file, {}, error).has_value());
        EXPECT_EQ (error, playerReason.toStdString());
        // The equality above would also hold if both reasons were empty.
        EXPECT_FALSE (error.empty());
        EXPECT_EQ (error.find ('\n'), std::string::npos);
    }
}

TEST_F (RecordingDoor, SpanIsReadAsTheMeanOfItsChannels)
{
    // Left holds its own time / 100, right a steady 0.5: the mean tells which sample was read.
    const auto file = folder.getChildFile ("ramp.wav");
    constexpr double rate = 44100.0;
    ASSERT_TRUE (recordings::writeTimeRamp (file, rate, 3.0));

    std::string error;
    const auto whole = MonoRecording::read (file, {}, error);
    ASSERT_TRUE (whole.has_value()) << error;
    EXPECT_EQ (whole->sampleRate, rate);
    EXPECT_EQ (whole->samples.size(), (size_t) (3.0 * rate));

    const auto span = MonoRecording::read (file, {1.0, 2.5}, error);
    ASSERT_TRUE (span.has_value()) << error;
    ASSERT_EQ (span->samples.size(), (size_t) (1.5 * rate));
    // The first sample, one a second later and the last. At i = 0 the time is 1.0 s, so the mean
    // is (0.01 + 0.5) / 2 = 0.255; a read that ignored the start would give 0.25, far outside the
    // tolerance.
    for (const size_t i : {(size_t) 0, (size_t) 44100, span->samples.size() - 1})
    {
        const double seconds = 1.0 + (double) i / rate;
        EXPECT_NEAR (span->samples[i], (seconds / 100.0 + recordings::timeRampMarker) / 2.0, 1e-4) << i;
    }
}

TEST_F (RecordingDoor, SpansOutsideTheRecordingOrOverTheLimitAreRefused)
{
    const auto file = folder.getChildFile ("two-seconds.wav");
    ASSERT_TRUE (recordings::writeSine (file, recordings::Format::wav, 48000.0, 1, 2.0, 440.0));

    struct Case
    {
        ReadOptions options;
        const char* expected; // a piece of the reason
    };
    // The fields are start, end and limit in seconds. A negative end stands for the end of the
    // recording, so {0.0, -1.0, 1.0} asks for all 2 s and breaks the 1 s limit instead of counting
    // as an end before the start.
    const Case cases[] = {
        {{3.0, -1.0}, "outside the recording"},       {{-0.5, 1.0}, "outside the recording"},
        {{0.0, 2.5}, "outside the recording"},        {{1.5, 1.5}, "not after the start"},
        {{1.5, 1.0}, "not after the start"},          {{0.0, -1.0, 1.0}, "longer than the limit of 0:01"},
        {{0.25, 1.75, 1.0}, "longer than the limit"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.options.fromSeconds) + " to " + std::to_string (c.options.toSeconds));
        std::string error;
        EXPECT_FALSE (MonoRecording::read (file, c.options, error).has_value());
        EXPECT_NE (error.find (c.expected), std::string::npos) << error;
        EXPECT_EQ (error.find ('\n'), std::string::npos);
    }

    std::string error;
    // 0.5, 1.5 and their difference are exact in binary, so no rounding can push the span past the
    // limit.
    EXPECT_TRUE (MonoRecording::read (file, {0.5, 1.5, 1.0}, error).has_value())
        << "a span of exactly the limit";
}
