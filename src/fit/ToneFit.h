#pragma once

// Fits the instrument to a player's take: the tone (offsets on the voice's tables, by least squares on
// paired analyses, refitted over a few renders) and the settings a player can set (tuning, breath
// scaling, vibrato amount and speed, attack), tried over whole renders, each step kept only where
// FitGuard lets it. Runs on the caller's thread (a background thread for the menu), with each stage's
// renders on threads of its own, one per core; `progress` is called on the caller's thread only, and a
// false from it stops the fit within one render block or analysis step.

#include "analysis/MonoRecording.h"
#include "fit/FitGuard.h"
#include "fit/ToneFitSolver.h"
#include "io/MidiFileReader.h"
#include "voice/ToneProfile.h"
#include "match/MatchComparison.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <string>

class EngineSetup;

namespace fit
{
// The settings a player can set that the fit tries, each within its range.
struct PlayingSettings
{
    static constexpr int attackAsTranscribed = -1;

    float a4Hz = 446.0f;
    float breathCeiling = 1.0f; // the breath at the controller's top (how far the wheel's travel reaches)
    float vibratoAmount = 1.0f;
    float vibratoSpeed = 1.0f;
    int attackKeyswitch = attackAsTranscribed; // one attack for every note, or each note's own

    bool operator== (const PlayingSettings&) const = default;
};

struct FitRequest
{
    juce::File recording;
    double fromSeconds = 0.0;
    double toSeconds = -1.0; // below 0: to the end
    double maxSeconds = 1800.0;
    int toneRounds = 3;           // render, listen and refit this many times
    int settingEvaluations = 10;  // settings the first wave may try, one moved each (the attacks apart)
    bool fitSettings = true;
    TakeLevel takeLevel = TakeLevel::ownGain;
    // The tone may change with the note's pitch, held at anchors chosen from the take's notes, with the
    // odd/even balance, the roll-off above the top breakpoint, the level wander, the onset brightness and
    // the attack time fitted beside the offsets; else one tone for every pitch, of offsets alone. Off for
    // a player's fit for now: on a short phrase its steps can change which notes the render is heard as
    // (a sampled soprano sax's), and the guard then keeps none of them.
    bool toneFollowsRegister = false;
    // Figures on notes the fit has not heard: the last share of the span the take's notes fill, held out
    // of the fit (from the gap before the first note that starts there), or a second recording (read as
    // the player reads it).
    double heldOutShare = 0.0; // 0: none; else within (0, maxHeldOutShare]
    juce::File scoreRecording;
    // With a held-out share: a take whose last share holds no note to score on is fitted whole, with
    // in-sample figures only, instead of refused.
    bool heldOutWhereItCan = false;
    static constexpr double maxHeldOutShare = 0.9;
};

// The figures of a part of the take, or another take, the fit did not hear.
struct HeldOutFigures
{
    FitFigures before, after;
    double fromSeconds = 0.0; // where the held-out part starts in the fitted span (0 for a second recording)
    std::string source;       // "the last 25 % of the take" or the second recording's name
};

struct FitOutcome
{
    std::string error; // empty on success, else one line
    ToneProfile tone; // the offsets, with the settings found in its fitted settings
    PlayingSettings settings;
    FitFigures before, after; // in-sample: on the part fitted
    std::optional<HeldOutFigures> heldOut;
    // Set when the fit found nothing that keeps every figure it must keep: why, in one line. The tone and
    // settings are then the instrument's own, and `after` equals `before`.
    std::string keptAsItWas;
    int renders = 0;
};

class ToneFit
{
public:
    using Progress = std::function<bool (const std::string& stage, float fraction)>;

    // The number the fit lowers: the listener's tone distance (dB, the match's own), plus the squared intonation in
    // units of pitchScaleCents and the squared loudness error in units of loudnessScaleDb. Both are
    // about the take's own gain, so a recording's level moves none of them: the output level matches it,
    // and the breath ceiling is left to the tone. Missing figures count as far off.
    static constexpr double pitchScaleCents = 10.0;
    static constexpr double loudnessScaleDb = 3.0;
    static constexpr double missingDistance = 40.0;
    static double objective (const FitFigures& figures);
    static std::optional<double> shapeError (const std::vector<FramePair>& pairs);

    // How many renders the fit runs at once: the machine's cores.
    static int parallelRenders();

    static FitOutcome run (const FitRequest& request, const Progress& progress = {});

    // The fit on a take already read, e.g. from samples in memory.
    static FitOutcome fit (const analysis::MonoRecording& recording, const FitRequest& request,
                           const Progress& progress = {});

    // How far the instrument playing `profile` (its offsets and fitted settings; the take's own tuning
    // where it has none) is from a take: e.g. a fitted tone on a take it was not fitted on.
    static std::optional<FitFigures> measure (const analysis::MonoRecording& recording, const ToneProfile& profile,
                                              std::string& error);

    // The performance as the settings play it: one attack for every note where they choose one.
    static std::vector<TimedMidiEvent> performance (const std::vector<TimedMidiEvent>& events,
                                                    const PlayingSettings& settings);

    // Sets a tone and settings on an engine that is about to play.
    static void apply (EngineSetup& setup, const ToneProfile& tone, const PlayingSettings& settings);
};
} // namespace fit
