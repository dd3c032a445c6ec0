/*
 * Turns a span of an audio file into one channel of samples. The request is checked in seconds
 * against the length in the header, then rounded to frames, so a bad span is refused before any
 * audio is decoded. Accepted audio goes through in chunks: each is decoded, mixed down and
 * appended to the sample store, which may move it to disk. A failure on the way drops what was
 * gathered and leaves its reason in the caller's string.
 */
#include "analysis/MonoRecording.h"

#include "io/RecordingHeaderCheck.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace analysis
{
namespace
{
// Samples read per channel at a time: the only memory besides what the span keeps.
constexpr int readChunkFrames = 65536;

// Rounds up, so a span slightly over the limit doesn't print as the limit itself: 1800.2 s becomes
// 1801 and reads "30:01", not "30:00".
std::string minutesAndSeconds (double seconds)
{
    const auto whole = (long long) std::ceil (std::max (0.0, seconds));
    const auto minutes = whole / 60;
    const auto rest = whole % 60;
    return std::to_string (minutes) + ":" + (rest < 10 ? "0" : "") + std::to_string (rest);
}

std::string secondsText (double seconds)
{
    return juce::String (seconds, 3).toStdString() + " s";
}
} // namespace

std::optional<MonoRecording> MonoRecording::read (const juce::File& file, const ReadOptions& options,
                                                  std::string& error)
{
    juce::AudioFormatManager formats;
    RecordingHeaderCheck::registerFormats (formats);

    juce::String reason;
    const auto reader = RecordingHeaderCheck::createReader (formats, file, &reason);
    if (reader == nullptr)
    {
        error = reason.toStdString();
        return std::nullopt;
    }

    const double rate = reader->sampleRate;
    const auto totalFrames = reader->lengthInSamples;
    const double lengthSeconds = (double) totalFrames / rate;
    const double from = options.fromSeconds;
    const double to = options.toSeconds < 0.0 ? lengthSeconds : options.toSeconds;

    // The finite checks come first because every comparison with NaN is false, so NaN would pass
    // the range tests here and below. A start equal to the length is refused too, which also turns
    // away an empty file.
    if (!std::isfinite (from) || !std::isfinite (to) || from < 0.0 || from >= lengthSeconds)
    {
        error = "the start " + secondsText (from) + " lies outside the recording, which lasts " +
                secondsText (lengthSeconds);
        return std::nullopt;
    }
    if (to > lengthSeconds)
    {
        error = "the end " + secondsText (to) + " lies outside the recording, which lasts " +
                secondsText (lengthSeconds);
        return std::nullopt;
    }
    if (to <= from)
    {
        error = "the end " + secondsText (to) + " is not after the start " + secondsText (from);
        return std::nullopt;
    }
    if (to - from > options.maxSeconds)
    {
        error = "the span lasts " + minutesAndSeconds (to - from) + ", longer than the limit of " +
                minutesAndSeconds (options.maxSeconds) + "; choose a shorter span or raise the limit";
        return std::nullopt;
    }

    // Both ends round to the nearest frame. A span under half a frame can round to none: 0 to
    // 0.00001 s at 48 kHz is 0.48 of a frame, so the loop is skipped and the result is empty,
    // without an error.
    const auto firstFrame =
        std::clamp<juce::int64> ((juce::int64) std::llround (from * rate), 0, totalFrames);
    const auto endFrame =
        std::clamp<juce::int64> ((juce::int64) std::llround (to * rate), firstFrame, totalFrames);

    MonoRecording mono;
    mono.sampleRate = rate;

    const int channels = (int) reader->numChannels;
    juce::AudioBuffer<float> chunk (channels, readChunkFrames);
    std::vector<float> mixed ((size_t) readChunkFrames);
    const float channelShare = 1.0f / (float) channels;

    for (auto position = firstFrame; position < endFrame; position += readChunkFrames)
    {
        // The last chunk is cut to what remains: 150000 frames go as 65536, 65536 and 18928.
        const int frames = (int) std::min<juce::int64> (readChunkFrames, endFrame - position);
        if (!reader->read (&chunk, 0, frames, position, true, true))
        {
            error = "the recording could not be read at " + secondsText ((double) position / rate);
            return std::nullopt;
        }
        auto* out = mixed.data();
        // The channels are added up in this reused buffer, so the previous chunk's mix must be
        // cleared first.
        std::fill (out, out + frames, 0.0f);
        for (int ch = 0; ch < channels; ++ch)
        {
            const auto* in = chunk.getReadPointer (ch);
            // A float file may hold NaN or infinities; they carry no sound and would poison every sum.
            for (int i = 0; i < frames; ++i)
                out[i] += std::isfinite (in[i]) ? in[i] * channelShare : 0.0f;
        }
        if (!mono.samples.append (out, (size_t) frames))
        {
            error = mono.samples.problem();
            return std::nullopt;
        }
    }
    return mono;
}

MonoRecording MonoRecording::fromSamples (std::vector<float> samples, double sampleRate)
{
    // Samples handed over as a vector stay in memory however many they are.
    return fromSamples (MonoSamples (std::move (samples)), sampleRate);
}

MonoRecording MonoRecording::fromSamples (MonoSamples samples, double sampleRate)
{
    MonoRecording mono;
    mono.samples = std::move (samples);
    mono.sampleRate = sampleRate;
    return mono;
}
} // namespace analysis
