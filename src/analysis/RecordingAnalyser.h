#pragma once

// Listens to one monophonic take: the pitch track, onsets, notes, each note's loudness, vibrato and
// attack, and the spectrum of its stable frames, or a one-line refusal (silence, noise, several notes
// at once, nothing to write down). Any thread; holds no state. A minute at 48 kHz costs about a second
// of CPU (bench/AnalysisBench.cpp).

#include "analysis/MonoRecording.h"
#include "analysis/RecordingAnalysis.h"

#include <functional>

namespace analysis
{
class RecordingAnalyser
{
public:
    // `progress` gets the fraction done (0..1) now and then and returns false to cancel; a cancelled
    // analysis has the refusal "cancelled" and no notes. With the notes a render was played from, a
    // pitch the tracker hears at a harmonic (or a subharmonic) of the note sounding is taken as that
    // note: a tone whose fundamental lies under its third harmonic is still heard at its pitch.
    static RecordingAnalysis analyse (const MonoRecording& recording,
                                      const std::function<bool (float fraction)>& progress = {},
                                      const std::vector<ExpectedNote>& expected = {});

    // How near a harmonic of the expected note a pitch must lie to be taken as that note (cents): wide
    // enough for a scoop's start or a bend, narrower than the semitone to the next note.
    static constexpr float harmonicCheckCents = 70.0f;
    static constexpr int highestCheckedHarmonic = 6;

    // Of the loud frames (within loudSpanDb of the loudest), the share the tracker must hear a
    // pitch in for the take to have pitched content at all.
    static constexpr float loudSpanDb = 20.0f;
    static constexpr float fewestPitchedShare = 0.2f;

    // When harmonics 1-3 lie this far below the strongest in most stable frames, the pitch heard is
    // the common root of several notes, not a played one.
    static constexpr float hollowLowHarmonicsDb = 25.0f;
    // A noise band this close to the harmonics' whole power (dB) holds another note's partials: sampled
    // reed phrases stay below -26 dB, a sampled sax triad reads -17 to -7 dB.
    static constexpr float strayPartialDb = -20.0f;
};
} // namespace analysis
