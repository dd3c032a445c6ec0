#pragma once

// The notes a player would write down from a pitch track and its onsets: each run of steady pitch
// becomes a note at the nearest semitone of the take's own tuning; a change of pitch without a gap or a
// dip in level is legato; fast alternation between two notes 1 to 3 semitones apart is one trilled note;
// an onset with a dip in level splits a repeated note. Any thread; holds no state.

#include "analysis/RecordingAnalysis.h"

#include <vector>

namespace analysis
{
struct Transcription
{
    std::vector<AnalysedNote> notes; // start, end, pitch, velocity, legato, trill and cents offset
    double a4Hz = 440.0;
};

class NoteTranscriber
{
public:
    static constexpr double shortestNoteSeconds = 0.05;     // shorter notes are dropped
    static constexpr int longestJoinedGapFrames = 3;        // a pitch gap this short still joins (legato)
    static constexpr float articulationDipDb = 6.0f;        // a dip this deep between notes is a new attack
    static constexpr double fastestTrillNoteSeconds = 0.25; // each note of a trill is shorter than this
    static constexpr double slowestTrillRateHz = 4.0;       // whole alternations (up and back) per second
    static constexpr int fewestTrillNotes = 5;              // two alternations and a return
    // A note without an attack of its own must peak within this much of the note before, or it is that
    // note's tail in the room. Measured in a sound font's hall: the pitches heard in its tails peak 28 to
    // 43 dB under the note they follow, while tongued notes whose onset went unheard stand within 8 dB,
    // and a fitted tone's softest held note after its loudest within 22 dB.
    static constexpr float tailMarginDb = 25.0f;
    static constexpr double attackSeconds = 0.15;           // the span whose peak level gives the velocity

    // Velocity from the loudest frame of the attack, linear in dB: velocityFloorDb reads 1 and
    // velocityCeilingDb (RMS dBFS) reads 127.
    static constexpr float velocityFloorDb = -60.0f;
    static constexpr float velocityCeilingDb = -6.0f;
    static int velocityForLevel (float attackPeakDb);

    static Transcription transcribe (const std::vector<PitchFrame>& pitch, const std::vector<double>& onsets);
};
} // namespace analysis
