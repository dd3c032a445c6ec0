#pragma once

// The pitch of a monophonic take every 10 ms, from aubio's YIN tracker over a window of about 43 ms at
// the recording's own rate, with the tracker's confidence and the frame's RMS level. Any thread; one
// tracker per thread.

#include "analysis/MonoRecording.h"
#include "analysis/RecordingAnalysis.h"

#include <functional>
#include <vector>

namespace analysis
{
class PitchTracker
{
public:
    enum class Method
    {
        // YIN, its difference function computed through the FFT ("yinfast", the same numbers as "yin"
        // at a fraction of the cost): within half a cent on steady reed tones, with a confidence that
        // tells a tone from noise.
        yin,
        // aubio's spectral YIN: its confidence reads 0 on every frame (aubio 0.4.9), it is a cent off
        // at low notes and takes a tone with weak even harmonics an octave low. Kept for comparison.
        yinFft
    };

    explicit PitchTracker (Method methodToUse = Method::yin) : method (methodToUse) {}

    // Below this confidence a frame counts as unpitched (f0Hz 0); the tracker's own scale.
    float confidenceThreshold() const;

    // Frames below this RMS level are unpitched whatever the tracker says.
    static constexpr float silenceDb = -70.0f;

    // Below the lowest reed note and above the highest, a pitch is the tracker's mistake (and MIDI
    // would have no note for it).
    static constexpr float lowestPitchHz = 30.0f;
    static constexpr float highestPitchHz = 4200.0f;

    // One frame per hop, frame i centred on sample i * hop. `progress` gets the fraction done and
    // returns false to stop early (the frames so far are returned).
    std::vector<PitchFrame> track (const MonoRecording& recording,
                                   const std::function<bool (float fraction)>& progress = {}) const;

    static int hopSamples (double sampleRate);
    // The largest power of two not longer than 50 ms: 2048 samples at 44.1 and 48 kHz.
    static int windowSamples (double sampleRate);

private:
    Method method;
};
} // namespace analysis
