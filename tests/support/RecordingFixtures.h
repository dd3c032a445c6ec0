#pragma once

// Small recordings for the reference-player tests, written with the framework's own writers: a sine
// of known pitch, and a "time ramp" whose left channel holds its own position (seconds / 100) beside
// a steady right channel, so the audio itself tells which part of the recording is playing.

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <functional>
#include <memory>

namespace recordings
{
enum class Format
{
    wav,
    aiff,
    flac,
    ogg
};

inline std::unique_ptr<juce::AudioFormat> makeFormat (Format format)
{
    switch (format)
    {
        case Format::wav:
            return std::make_unique<juce::WavAudioFormat>();
        case Format::aiff:
            return std::make_unique<juce::AiffAudioFormat>();
        case Format::flac:
            return std::make_unique<juce::FlacAudioFormat>();
        case Format::ogg:
            return std::make_unique<juce::OggVorbisAudioFormat>();
    }
    return {};
}

// Writes `seconds` of audio at `rate`; `sample (channel, index)` gives each value. Returns success.
inline bool write (const juce::File& file, Format format, double rate, int channels, double seconds,
                   const std::function<float (int, int)>& sample)
{
    file.deleteFile();
    auto audioFormat = makeFormat (format);
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (!stream->openedOk())
        return false;

    const int bits = format == Format::ogg ? 16 : 24;
    const int quality = format == Format::ogg ? (int) audioFormat->getQualityOptions().size() - 1 : 0;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        audioFormat->createWriterFor (stream.get(), rate, (unsigned int) channels, bits, {}, quality));
    if (writer == nullptr)
        return false;
    stream.release();

    const int length = (int) std::lround (seconds * rate);
    juce::AudioBuffer<float> audio (channels, length);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
            audio.setSample (ch, i, sample (ch, i));
    return writer->writeFromAudioSampleBuffer (audio, 0, length);
}

inline bool writeSine (const juce::File& file, Format format, double rate, int channels, double seconds,
                       double frequency, float amplitude = 0.5f)
{
    return write (file, format, rate, channels, seconds,
                  [=] (int, int i)
                  { return amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / rate); });
}

// Left: the sample's own time in seconds / 100; right: a steady timeRampMarker, so that the right
// channel shows the gain the player applied and left / right still tells the time under a fade.
inline constexpr float timeRampMarker = 0.5f;

inline bool writeTimeRamp (const juce::File& file, double rate, double seconds)
{
    return write (file, Format::wav, rate, 2, seconds,
                  [=] (int ch, int i) { return ch == 0 ? (float) (i / rate / 100.0) : timeRampMarker; });
}
} // namespace recordings
