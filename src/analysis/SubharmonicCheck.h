#pragma once

// A second opinion on the pitch tracker's octave, from the spectrum of each pitched frame: a note whose
// odd partials are weak (a cor anglais's middle, a low bassoon) fools the tracker into hearing one of its
// harmonics, and the energy those partials do hold, lined up under the heard pitch, says how far down the
// note really is. Any thread; the check keeps no state between calls.

#include "analysis/MonoRecording.h"
#include "analysis/RecordingAnalysis.h"

#include <vector>

namespace analysis
{
class SubharmonicCheck
{
public:
    // The pitch may be heard this many times too high; checked from the highest (the note's harmonic
    // k is heard only where its partials off the multiples of k are weak).
    static constexpr int highestDivisor = 5;
    // The partials of f / k off the multiples of k must hold at least this share of the power of those on
    // them (dB) for the note to be f / k. A tone that fools the tracker holds no more than about a tenth
    // there; a full tone's neighbour in a room, or a synth's thin fundamental, holds a hundredth.
    static constexpr double offPartialShareDb = -15.0;
    // Partials are read up to this frequency, and at most this many per candidate.
    static constexpr double highestPartialHz = 5000.0;
    static constexpr int mostPartials = 40;

    // Each run of pitched frames at one pitch moved down to f / k where the spectra of its frames say so
    // (Hann-windowed FFTs of at least four periods of f / k, lying wholly on the run); unpitched frames
    // and runs too short to judge are left as they are.
    static void correct (const MonoRecording& recording, std::vector<PitchFrame>& pitch);
};
} // namespace analysis
