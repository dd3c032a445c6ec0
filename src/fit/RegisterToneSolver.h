#pragma once

// The tone fit across the instrument's range: chooses the pitch anchors a take's notes can carry and
// finds what each anchor's tone should change (envelope, dynamics slope, low harmonics, odd/even balance,
// roll-off above the top breakpoint, noise, level wander) and the onset brightness and attack time, by one
// regularised least squares over every anchor at once, smooth across frequency and across pitch. Pure
// functions; any thread.

#include "analysis/RecordingAnalysis.h"
#include "fit/ToneFitSolver.h"
#include "voice/ToneProfile.h"

#include <vector>

namespace fit
{
// Where a pitch lies among a tone's anchors, as the voice blends them: the anchor at or below it (the
// lowest below them all) and the share of the next one (0..1, eased; 0 above the highest).
struct AnchorShare
{
    int below = 0;
    float above = 0.0f;
};

class RegisterToneSolver
{
public:
    // A take whose notes span less than this is one register: its notes' own quirks could not be told
    // from a tone that changes with pitch.
    static constexpr float narrowestSpanSemitones = 5.0f;
    // Anchors at most an octave apart: a reed's registers (a clarinet's chalumeau and clarion, a
    // saxophone's low, middle and upper notes) each span an octave or more, so every register holds an
    // anchor of its own, and no more anchors than the registers ask for share out the take's notes.
    static constexpr float widestSpacingSemitones = 12.0f;
    static constexpr float closestSpacingSemitones = 3.0f;
    static constexpr float furthestMoveSemitones = 2.0f;
    // A note shorter than this has too few steady frames to carry an anchor.
    static constexpr double shortestAnchorNoteSeconds = 0.15;

    // The notes (at A4 = 440 Hz) to hold the tone at: the lowest and the highest steady notes of the
    // take, so nothing beyond what was played is guessed (outside them the end anchors' tone holds), and
    // between them, evenly spread, each moved onto a played note within a whole tone so that it is heard
    // as itself. One, at the middle note, when the take spans too little: a tone for every pitch, with
    // the values a profile's anchors alone hold (the odd/even balance, the roll-off, the level wander).
    static std::vector<float> chooseAnchors (const analysis::RecordingAnalysis& take);

    // A fractional note number at A4 = 440 Hz.
    static float noteOf (float hz);
    static AnchorShare shareAt (const std::vector<ToneProfile::RegisterAnchor>& anchors, float note);

    // The tone with neutral anchors at `notes` added: it sounds as before.
    static ToneProfile withAnchors (const ToneProfile& tone, const std::vector<float>& notes);

    // The step that, added to `current` (which has anchors) by ToneFitSolver::addOffsets, best turns the
    // render's levels into the recording's. Its anchors sit at current's notes and every value in it is
    // a change (the roll-off and the level wander too); its attack time scale is a factor.
    // `synth` is the render the pairs point into: its notes give the onset brightness each frame played.
    static ToneProfile solve (const std::vector<FramePair>& pairs, const analysis::RecordingAnalysis& synth,
                              const ToneProfile& current, const SolverSettings& settings = {});

    // Adds a step (from solve) to a tone, each value within its range.
    static void addStep (ToneProfile& profile, const ToneProfile& step);
    // A share of a step: every change scaled, the attack's factor raised to the share.
    static ToneProfile scaledStep (const ToneProfile& step, float share);
    // A tone moved part of the way back to the voice's own, its anchors kept.
    static ToneProfile towardOwn (const ToneProfile& tone, float share);

    // Sets the step's level wander and attack time from how the take's notes and the render's differ: the
    // depth of the level's wander through each steady note (lowered where the take's is steadier, never
    // raised above the voice's own), and the attack's rise from 10 % to 90 %.
    static void addWanderAndAttack (ToneProfile& step, const analysis::RecordingAnalysis& recording,
                                    const analysis::RecordingAnalysis& synth, const ToneProfile& current);
};
} // namespace fit
