#pragma once

// Where notes start: aubio's onset detector on the high-frequency-content function, which hears the
// breath and reed noise of each new attack. Measured on sampled clarinet, oboe and soprano sax phrases,
// it finds every tongued note (the complex-domain function misses most oboe and sax attacks) but
// reports them 10-45 ms late, so each report is traced back in a fine level envelope to where the
// sound began to rise. Any thread.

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

    // How far before a report the rise is looked for: aubio's lag and then some.
    static constexpr double longestBacktrackSeconds = 0.08;

    // Onset times in seconds from the start of the recording, rising: where each attack began.
    std::vector<double> detect (const MonoRecording& recording) const;

    // Where the attack reported at `reportedSeconds` began: the end of the quiet stretch before it (the
    // latest point, no earlier than `earliestSeconds`, where a 1 ms level envelope lies near its lowest
    // before the report), so a note from silence starts at its first sound and a re-attack at the
    // bottom of the dip between the notes.
    static double backtrack (const MonoRecording& recording, double reportedSeconds, double earliestSeconds);

private:
    Method method;
    float threshold;
};
} // namespace analysis
