#pragma once

// Where notes start: aubio's onset detector on the high-frequency-content function, which hears the
// breath and reed noise of each new attack. Measured on sampled clarinet, oboe and soprano sax phrases,
// it finds every tongued note (the complex-domain function misses most oboe and sax attacks) but
// reports them 20-30 ms late, so onsets confirm a re-attack rather than place a note. Any thread.

#include "analysis/MonoRecording.h"

#include <vector>

namespace analysis
{
class OnsetDetector
{
public:
    enum class Method
    {
        highFrequencyContent,
        complexDomain
    };

    // aubio's peak-picking threshold on the detection function; lower hears softer attacks.
    static constexpr float defaultThreshold = 0.05f;

    explicit OnsetDetector (Method methodToUse = Method::highFrequencyContent,
                            float thresholdToUse = defaultThreshold)
        : method (methodToUse), threshold (thresholdToUse)
    {
    }

    // Onset times in seconds from the start of the recording, rising.
    std::vector<double> detect (const MonoRecording& recording) const;

private:
    Method method;
    float threshold;
};
} // namespace analysis
