#pragma once

// What the system-decoder MP3 formats share: an audio format for "*.mp3" that only reads (the player
// never writes MP3), at the rates MPEG audio defines, delivering 32-bit float. Each platform's
// format supplies the reader.

#include <juce_audio_formats/juce_audio_formats.h>

class ReadOnlyMp3Format : public juce::AudioFormat
{
public:
    ReadOnlyMp3Format();
    ~ReadOnlyMp3Format() override;

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override;
    bool canDoMono() override;
    bool isCompressed() override;

    juce::AudioFormatWriter* createWriterFor (juce::OutputStream* streamToWriteTo, double sampleRateToUse,
                                              unsigned int numberOfChannels, int bitsPerSample,
                                              const juce::StringPairArray& metadataValues,
                                              int qualityOptionIndex) override;
    using juce::AudioFormat::createWriterFor;

    static constexpr const char* formatName = "MP3 file";
};
