#pragma once

// Where notes start: aubio's onset detector on the complex-domain function, which hears the change of
// pitch or the new attack of a legato or tongued reed note, not only a percussive burst. Any thread.

#include "analysis/MonoRecording.h"

#include <vector>

namespace analysis
{
class OnsetDetector
{
public:
    enum class Method
    {
        complexDomain, // phase and magnitude: soft reed attacks and slurred changes of pitch
        highFrequencyContent
    };

    explicit OnsetDetector (Method methodToUse = Method::complexDomain) : method (methodToUse) {}

    // Onset times in seconds from the start of the recording, rising.
    std::vector<double> detect (const MonoRecording& recording) const;

private:
    Method method;
};
} // namespace analysis
