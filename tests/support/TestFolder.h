#pragma once

// A path of its own under the system's temporary folder for one test's files. CTest runs the cases
// of a suite as parallel processes, so a fixed name would let one case delete the folder another is
// still writing into; a random suffix keeps every run apart.

#include <juce_core/juce_core.h>

#include <random>

inline juce::File uniqueTemporaryPath (const juce::String& prefix, const juce::String& suffix = {})
{
    std::random_device entropy;
    const auto tag = ((juce::uint64) entropy() << 32) | entropy();
    return juce::File::getSpecialLocation (juce::File::tempDirectory)
        .getNonexistentChildFile (prefix + "-" + juce::String::toHexString ((juce::int64) tag), suffix,
                                  false);
}
