// MP3 and FLAC recordings come from the system's decoders (mpg123 or Media Foundation on Windows;
// libFLAC). The player jumps around in them (the A-B loop, the demo's cuts), so a read that starts
// anywhere must give the same samples as reading straight through, and the sound must be the
// recording's own: a 440 Hz sine, one second at 44.1 kHz.

#include "RecordingFixtures.h"
#include "TestFolder.h"
#include "io/RecordingHeaderCheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#ifndef TOLVO_MP3_FIXTURE
#error "TOLVO_MP3_FIXTURE must name the committed MP3 recording"
#endif

namespace
{
std::vector<float> readMono (juce::AudioFormatReader& reader, juce::int64 start, int length)
{
    juce::AudioBuffer<float> buffer ((int) reader.numChannels, length);
    reader.read (&buffer, 0, length, start, true, true);
    return {buffer.getReadPointer (0), buffer.getReadPointer (0) + length};
}

// Zero crossings going up, counted over the samples and scaled to a frequency.
double upwardCrossingsFrequency (const std::vector<float>& samples, double rate)
{
    int first = -1, last = -1, count = 0;
    for (size_t i = 1; i < samples.size(); ++i)
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f)
        {
            if (first < 0)
                first = (int) i;
            last = (int) i;
            ++count;
        }
    return count > 1 ? (count - 1) * rate / (last - first) : 0.0;
}
} // namespace

class SystemDecoder : public ::testing::TestWithParam<const char*>
{
protected:
    void TearDown() override { folder.deleteRecursively(); }

    // The committed MP3, or a FLAC written here (16-bit stereo).
    juce::File recording()
    {
        if (juce::String (GetParam()) == "mp3")
            return juce::File (TOLVO_MP3_FIXTURE);
        EXPECT_TRUE (folder.createDirectory());
        const auto file = folder.getChildFile ("sine.flac");
        EXPECT_TRUE (recordings::writeSine (file, recordings::Format::flac, 44100.0, 2, 1.0, 440.0, 0.5f));
        return file;
    }

    juce::File folder = uniqueTemporaryPath ("tolvo-decoder-test");
};

TEST_P (SystemDecoder, ReadsTheSameSamplesWhereverReadingStarts)
{
    juce::AudioFormatManager formats;
    RecordingHeaderCheck::registerFormats (formats);
    juce::String reason;
    const auto reader = RecordingHeaderCheck::createReader (formats, recording(), &reason);
#ifdef _WIN32
    if (reader == nullptr && juce::String (GetParam()) == "mp3" &&
        juce::DynamicLibrary ("ntdll.dll").getFunction ("wine_get_version") != nullptr)
        GTEST_SKIP() << "this Wine has no MP3 codec behind its media decoder: " << reason;
#endif
    ASSERT_NE (reader, nullptr) << reason;
    ASSERT_EQ (reader->sampleRate, 44100.0);

    const int length = (int) reader->lengthInSamples;
    const auto straight = readMono (*reader, 0, length);
    const std::vector<float> middle (straight.begin() + 4410, straight.begin() + 39690);
    EXPECT_NEAR (upwardCrossingsFrequency (middle, 44100.0), 440.0, 0.5);

    // Forwards, backwards, across the end, and the same place twice.
    for (const int start : {30000, 2000, 11025, 11025, 0, 44000, 40000})
    {
        SCOPED_TRACE (start);
        constexpr int blockLength = 1500;
        const auto block = readMono (*reader, start, blockLength);
        for (int i = 0; i < blockLength; ++i)
        {
            const float expected = start + i < length ? straight[(size_t) (start + i)] : 0.0f;
            ASSERT_NEAR (block[(size_t) i], expected, 1e-6f) << "sample " << start + i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, SystemDecoder, ::testing::Values ("mp3", "flac"),
                          [] (const auto& testInfo) { return std::string (testInfo.param); });
