/*
 * Describes a decode-only format to the framework with fixed answers, so a derived class has only
 * to override createReaderFor.
 */
#include "io/ReadOnlyMp3Format.h"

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
    // Null is the framework's answer for "no writer"; the output stream is left untouched and
    // stays with the caller.
    return nullptr;
}
