/*
 * Holds the parts of an MP3 format that need no decoder: fixed answers about rates, channels and
 * compression, and a refusal to write. Two helpers serve a reader's destination, whose int
 * pointers they treat as float storage. Both skip null channels and rely on the caller to keep the
 * offset plus the count within the buffers.
 */
#include "processor/ReadOnlyMp3Format.h"

#include <algorithm>
#include <cstring>

ReadOnlyMp3Format::ReadOnlyMp3Format() : juce::AudioFormat (formatName, ".mp3") {}

ReadOnlyMp3Format::~ReadOnlyMp3Format() = default;

juce::Array<int> ReadOnlyMp3Format::getPossibleSampleRates()
{
    return {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
}

juce::Array<int> ReadOnlyMp3Format::getPossibleBitDepths()
{
    return {32};
}

bool ReadOnlyMp3Format::canDoStereo()
{
    return true;
}

bool ReadOnlyMp3Format::canDoMono()
{
    return true;
}

bool ReadOnlyMp3Format::isCompressed()
{
    return true;
}

juce::AudioFormatWriter* ReadOnlyMp3Format::createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                                             const juce::StringPairArray&, int)
{
    return nullptr;
}

void ReadOnlyMp3Format::clearDestination (int* const* destChannels, int numDestChannels, int startOffset,
                                          int numSamples)
{
    // All-zero bytes are 0.0f, so this leaves silence.
    for (int ch = 0; ch < numDestChannels; ++ch)
        if (destChannels[ch] != nullptr)
            std::memset (destChannels[ch] + startOffset, 0, sizeof (float) * (size_t) numSamples);
}

void ReadOnlyMp3Format::copyInterleaved (const float* interleaved, int channels, int frames,
                                         int* const* destChannels, int numDestChannels, int startOffset)
{
    // Extra destination channels repeat the last source channel: frame 5 of a mono source reads
    // index 5 for both sides, of a stereo one 10 and 11. Needs at least one source channel.
    for (int ch = 0; ch < numDestChannels; ++ch)
        if (auto* dest = reinterpret_cast<float*> (destChannels[ch]))
            for (int i = 0; i < frames; ++i)
                dest[startOffset + i] = interleaved[(size_t) (i * channels + std::min (ch, channels - 1))];
}
