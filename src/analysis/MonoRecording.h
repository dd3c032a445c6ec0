#pragma once

// A span of a recording as one channel at the file's own rate: read through the player's doors (so the
// analysis refuses exactly what the player refuses), or made from samples for tests and renders. A long
// span waits in a temporary file, not in memory (MonoSamples). Any thread; each object is used by one
// thread at a time.

#include "analysis/MonoSamples.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

namespace analysis
{
struct MonoRecording
{
    struct ReadOptions
    {
        double fromSeconds = 0.0;
        double toSeconds = -1.0; // below 0: to the end
        double maxSeconds = 30.0 * 60.0;
    };

    MonoSamples samples;
    double sampleRate = 0.0;

    double durationSeconds() const { return sampleRate > 0.0 ? (double) samples.size() / sampleRate : 0.0; }

    // The span [from, to) of the file, all channels mixed to their mean. On refusal: nothing, and a
    // one-line reason in `error` (the player's own reason for a file it would not play).
    static std::optional<MonoRecording> read (const juce::File& file, const ReadOptions& options,
                                              std::string& error);

    static MonoRecording fromSamples (std::vector<float> samples, double sampleRate);
    static MonoRecording fromSamples (MonoSamples samples, double sampleRate);
};

using ReadOptions = MonoRecording::ReadOptions;
} // namespace analysis
