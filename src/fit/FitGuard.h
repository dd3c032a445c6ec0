#pragma once

// What a fit must not make worse: the figures a listener notices that the tone's offsets do not aim at
// (the intonation, how far the pitch strays, the loudness, the notes sounding) and every harmonic the take
// holds clearly. The fit keeps a step only where this guard lets it. Plain data and pure functions; any
// thread.

#include "match/MatchComparison.h"

#include <optional>
#include <string>
#include <vector>

namespace fit
{
// One harmonic the take holds clearly on one of its notes, and how far the instrument's is from it: synth
// minus take in dB, each about the note's own level (the median difference of the note's clearly held
// harmonics), so the breath's level takes no part in it.
struct HeldHarmonic
{
    int note = 0;     // into the take's notes
    int harmonic = 0; // from 0: the fundamental
    double offDb = 0.0;
};

// How far a render is from the take, in the match's terms and the fit's own.
struct FitFigures
{
    match::TakeComparison take;
    // The tone distance a listener hears (dB): what the fit lowers.
    std::optional<double> toneDistance;
    // The number the fit lowers: the tone distance with the intonation and the loudness beside it.
    double objective = 0.0;
    // The relative spectral error with each paired frame's synth at its best gain: the shape alone.
    std::optional<double> shapeError;
    std::vector<HeldHarmonic> heldHarmonics;

    // The largest size of a clearly held harmonic's difference; 0 when none was measured.
    double worstHeldHarmonicDb() const;
};

class FitGuard
{
public:
    // A harmonic within this of its note's strongest (on the take) is clearly held: the note's main
    // partials, those a listener hears the note by. Weaker ones between them (a sampled reed's quirks
    // from note to note) are the tone distance's to weigh, not a limit's.
    static constexpr double clearlyHeldDb = 12.0;
    // The most a fit may leave a clearly held harmonic off, unless it was further off before.
    static constexpr double harmonicLimitDb = 6.0;
    // How much worse a figure may read and still be the same: two renders of nearly the same tone differ
    // by about this much in the tracker's and the level meter's readings.
    static constexpr double pitchMedianSlackCents = 1.0;
    static constexpr double pitch95SlackCents = 2.0;
    static constexpr double pitch95SlackShare = 0.1; // of the reading before, where that is more
    static constexpr double loudnessSlackDb = 0.25;
    static constexpr double harmonicSlackDb = 1.0; // on a harmonic already further off than the limit

    static std::vector<HeldHarmonic> heldHarmonics (const match::Comparison& comparison);

    // Which figures a check covers. The tone's own rounds check what a tone can break (the pitch heard at
    // another harmonic, notes lost or split, a harmonic pushed away); the intonation and the loudness are
    // the settings' and the performance's to keep, and are checked on the fit as the match plays it.
    enum class Scope
    {
        tone,
        everything
    };

    // Nothing when `after` keeps every figure of `before` in scope; else a one-line reason naming the
    // first one that got worse, with both readings.
    static std::optional<std::string> worse (const FitFigures& before, const FitFigures& after,
                                             Scope scope = Scope::everything);
};
} // namespace fit
