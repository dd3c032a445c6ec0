#pragma once

// MP3 reference recordings read with the system's mpg123 decoder, as an audio format the player's
// format manager offers for "*.mp3" (outside Windows, where the system's own decoder serves). The
// length comes from a scan of the whole stream, so a header cannot lie about it. Reading only: the
// player never writes MP3. Readers are used on one thread at a time, as the framework's are.

#include <juce_audio_formats/juce_audio_formats.h>

class Mpg123AudioFormat : public juce::AudioFormat
{
public:
    Mpg123AudioFormat();
    ~Mpg123AudioFormat() override;

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override;
    bool canDoMono() override;
    bool isCompressed() override;

    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream,
                                              bool deleteStreamIfOpeningFails) override;
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream* streamToWriteTo, double sampleRateToUse,
                                              unsigned int numberOfChannels, int bitsPerSample,
                                              const juce::StringPairArray& metadataValues,
                                              int qualityOptionIndex) override;
    using juce::AudioFormat::createWriterFor;
};
