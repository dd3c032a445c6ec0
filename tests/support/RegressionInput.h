#pragma once

// The bytes of an input kept in fuzz/regressions/. A large but repetitive input is kept gzipped
// (".gz") and stands for what it holds.

#include <juce_core/juce_core.h>

inline juce::MemoryBlock regressionInput (const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (file.hasFileExtension ("gz"))
        juce::GZIPDecompressorInputStream (file.createInputStream().release(), true,
                                           juce::GZIPDecompressorInputStream::gzipFormat)
            .readIntoMemoryBlock (bytes);
    else
        file.loadFileAsData (bytes);
    return bytes;
}
