#pragma once

// MP3 reference recordings on Windows, read with the system's media decoder (Media Foundation's
// source reader) as an audio format the player's format manager offers for "*.mp3". The framework's
// own Windows Media reader is left out of MinGW builds, so this one takes its place. Reading only:
// the player never writes MP3. Readers are used on one thread at a time, as the framework's are.

#include <juce_audio_formats/juce_audio_formats.h>

class MediaFoundationAudioFormat : public juce::AudioFormat
{
public:
    MediaFoundationAudioFormat();
    ~MediaFoundationAudioFormat() override;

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
