// MP3 recordings come from the system's decoder on each platform (mpg123, or Media Foundation on
// Windows). The player jumps around in them (the A-B loop, the demo's cuts), so a read that starts
// anywhere must give the same samples as reading straight through, and the sound must be the
// fixture's own: a 440 Hz sine, one second at 44.1 kHz.

#include "processor/RecordingHeaderCheck.h"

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

TEST (Mp3Reader, ReadsTheSameSamplesWhereverReadingStarts)
{
    juce::AudioFormatManager formats;
    RecordingHeaderCheck::registerFormats (formats);
    juce::String reason;
    const auto reader = RecordingHeaderCheck::createReader (formats, juce::File (TOLVO_MP3_FIXTURE), &reason);
#ifdef _WIN32
    if (reader == nullptr && juce::DynamicLibrary ("ntdll.dll").getFunction ("wine_get_version") != nullptr)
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
