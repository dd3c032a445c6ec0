#pragma once

// How hard each note of a take was blown, read from the shape of its harmonic spectrum rather than its
// level: the instrument's own tone model is played at every breath, and the breath per note, with one
// gain for the whole take (the recording's own level), whose model spectrum comes closest is the answer.
// A pure function of an analysis; any thread.

#include "analysis/RecordingAnalysis.h"

#include <array>
#include <vector>

namespace analysis
{
class BreathEstimator
{
public:
    // The breath the voice's tone reads over (input times velocity): from the wheel's floor to just over
    // full wheel, where the tone stops changing.
    static constexpr float lowestBreath = 0.02f;
    static constexpr float highestBreath = 1.45f;
    // A harmonic counts where the take holds it this far clear of the breath noise.
    static constexpr double clearOfNoiseDb = 20.0;

    struct Estimate
    {
        // One per note; below 0 where the note has no held spectrum to read (too short, trilled).
        std::vector<float> breath;
        // The recording's level in dB above the voice's own harmonic output (sine amplitude 1 = 0 dB).
        float takeGainDb = 0.0f;
        // The frame level (RMS, dBFS) the take would have at no breath: a moment heard at L dB was blown
        // at (L - levelAtNoBreathDb) / 20, through the voice's own 20 dB per unit of breath.
        float levelAtNoBreathDb = 0.0f;
        bool found = false; // false: no note could be read, and nothing above holds
    };

    static Estimate estimate (const RecordingAnalysis& analysis);

    // The voice's harmonic levels (dB; a sine of amplitude 1 reads 0 dB) for a held note at f0Hz with
    // this breath, past its attack, `onsetBrightness` (1 at the note's start, 0 once settled) into its
    // tone, played at `sampleRate`. Harmonics at or above the voice's Nyquist limit read absentDb.
    static std::array<float, numHarmonics> heldHarmonicsDb (float f0Hz, float breath, float onsetBrightness,
                                                             double sampleRate);

    static constexpr float absentDb = -120.0f;
};
} // namespace analysis
