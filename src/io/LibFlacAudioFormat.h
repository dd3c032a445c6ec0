#pragma once

// FLAC reference recordings read with the system's libFLAC, as an audio format the player's format
// manager offers for "*.flac". Every decoded frame is checked against the stream's own description
// before a sample is taken from it: a frame that carries other channels than the stream declares is
// silence of its own length instead of being read past its end. Damage is passed over once, by the
// decoder's own search for the next frame, and the read goes on; where the stream gives out before
// its description's length, the rest is silence without another search. Reading only: the player
// never writes FLAC. Readers are used on one thread at a time, as the framework's are.

#include <juce_audio_formats/juce_audio_formats.h>

class LibFlacAudioFormat : public juce::AudioFormat
{
public:
    LibFlacAudioFormat();
    ~LibFlacAudioFormat() override;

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
