#pragma once

// The spectrum of a take's stable notes every 10 ms: the level of harmonics 1-24 (peaks near k * f0 of a
// Hann-windowed FFT of at least four periods), the breath noise between them in the voice's 17
// third-octave bands relative to the harmonic power, and the harmonics' centroid. The first 60 ms of a
// note, its release and trilled notes are left out. Any thread; one analyser per thread.

#include "analysis/MonoRecording.h"
#include "analysis/RecordingAnalysis.h"

#include <functional>
#include <vector>

namespace analysis
{
class HarmonicAnalyser
{
public:
    static constexpr double settleSeconds = 0.06;         // the attack's transient is not the steady tone
    static constexpr double shortestWindowSeconds = 0.08; // 4096 samples at 48 kHz
    static constexpr int fewestPeriods = 4;
    static constexpr double nyquistShare = 0.45; // harmonics above this share of the rate read absentDb
    static constexpr float absentDb = -120.0f;   // a harmonic not found, or a band with no bin to read

    // One frame per pitch frame whose whole FFT window lies on a stable part of a note. `progress`
    // gets the fraction done and returns false to stop (the frames so far are returned).
    static std::vector<HarmonicFrame> analyse (const MonoRecording& recording,
                                               const std::vector<PitchFrame>& pitch,
                                               const std::vector<AnalysedNote>& notes,
                                               const std::function<bool (float fraction)>& progress = {});

    // One frame for each untrilled note that has none in `frames`: centred between its settling and its
    // release, with the longest power-of-two window of at least fewestPeriods that fits there.
    static std::vector<HarmonicFrame> analyseBriefNotes (const MonoRecording& recording,
                                                         const std::vector<PitchFrame>& pitch,
                                                         const std::vector<AnalysedNote>& notes,
                                                         const std::vector<HarmonicFrame>& frames);

    // Which harmonics of a frame stand at least clearDb above the breath noise around them: the noise of
    // the nearest band with a reading, spread evenly over the band, in the 1.5-bin bandwidth of the Hann
    // window's peak. A frame with no noise reading counts every harmonic it found clear.
    static std::array<bool, numHarmonics> clearOfNoise (const HarmonicFrame& frame, double sampleRate,
                                                        double clearDb);

    // The FFT length for a note: a power of two of at least shortestWindowSeconds and fewestPeriods.
    static int windowSamples (double sampleRate, float f0Hz);
};
} // namespace analysis
