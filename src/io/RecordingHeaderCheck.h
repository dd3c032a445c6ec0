#pragma once

// Opens reference recordings for the player and refuses those whose header describes no real
// recording: more channels than the player could mix, a rate outside 8-384 kHz, or a length the
// file's bytes cannot hold or beyond a day. The check runs on the header alone, before the player
// sizes any buffer from it. Message thread (and the tools and fuzz targets); holds no state.

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

class RecordingHeaderCheck
{
public:
    static constexpr unsigned int maxChannels = 8;
    static constexpr double minSampleRate = 8000.0;
    static constexpr double maxSampleRate = 384000.0;
    static constexpr double maxSeconds = 24.0 * 3600.0;

    // Compressed formats say how long they are in their header alone; no codec the player reads
    // packs more sample frames than this into one byte, even for digital silence.
    static constexpr double maxFramesPerCompressedByte = 65536.0;

    // The formats the player reads: the framework's basic ones, with MP3 from mpg123 outside Windows.
    static void registerFormats (juce::AudioFormatManager& formats);

    // A reader for the file from the manager's formats (chosen by the file's extension), or null with
    // a one-line reason: not a regular file, no reader, or a header the check refuses.
    static std::unique_ptr<juce::AudioFormatReader>
    createReader (juce::AudioFormatManager& formats, const juce::File& file, juce::String* reason = nullptr);

    // The same for bytes from a stream, tried against every format of the manager.
    static std::unique_ptr<juce::AudioFormatReader> createReader (juce::AudioFormatManager& formats,
                                                                  std::unique_ptr<juce::InputStream> stream,
                                                                  juce::String* reason = nullptr);

    // True when the reader's header could describe `totalBytes` bytes of real recording.
    static bool accepts (const juce::AudioFormatReader& reader, juce::int64 totalBytes,
                         juce::String* reason = nullptr);
};
