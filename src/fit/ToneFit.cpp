#include "fit/ToneFit.h"

#include "analysis/RecordingAnalyser.h"
#include "fit/PerformanceFollow.h"
#include "fit/ToneFitSolver.h"
#include "match/PerformanceRenderer.h"
#include "processor/KeyswitchTable.h"
#include "processor/MidiBytes.h"
#include "processor/TolvoProcessor.h"
#include "processor/TranscribedPhrase.h"
#include "processor/WindSettings.h"

#include <nlopt.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

namespace fit
{
namespace
{
constexpr std::array<int, 3> attackKeyswitches{keyswitchNote ("Short"), keyswitchNote ("Soft"), keyswitchNote ("Swell")};

// The settings search's ranges: the tuning near the take's own, the rest within what sounds like the
// same player.
constexpr float a4SpanHz = 4.0f;
constexpr float lowestA4Hz = 420.0f, highestA4Hz = 460.0f;
constexpr float lowestCeiling = 0.3f, highestCeiling = 1.0f;
// The vibrato within the sliders' own ranges, so a profile keeps what the fit found.
constexpr float lowestVibratoAmount = SessionState::vibratoAmountRange.min;
constexpr float highestVibratoAmount = SessionState::vibratoAmountRange.max;
constexpr float lowestVibratoSpeed = SessionState::vibratoSpeedRange.min;
constexpr float highestVibratoSpeed = SessionState::vibratoSpeedRange.max;

FitOutcome failure (std::string reason)
{
    FitOutcome outcome;
    outcome.error = std::move (reason);
    return outcome;
}

bool isAttackKeyswitch (const TimedMidiEvent& event)
{
    const int status = event.bytes[0] & 0xf0;
    if (event.size < 3 || (status != midi::noteOn && status != midi::noteOff))
        return false;
    return std::find (attackKeyswitches.begin(), attackKeyswitches.end(), (int) event.bytes[1]) != attackKeyswitches.end();
}

// The performance with one attack for every note in place of each note's own.
std::vector<TimedMidiEvent> withAttack (const std::vector<TimedMidiEvent>& events, int attack)
{
    if (attack == PlayingSettings::attackAsTranscribed)
        return events;
    std::vector<TimedMidiEvent> out;
    out.reserve (events.size() + 1);
    out.push_back ({0.0, {(std::uint8_t) midi::noteOn, (std::uint8_t) attack, (std::uint8_t) midi::maxDataValue}, 3});
    for (const auto& event : events)
        if (!isAttackKeyswitch (event))
            out.push_back (event);
    return out;
}

// One try: the transcribed performance played with a tone and settings, listened to and compared.
class Evaluator
{
public:
    Evaluator (const analysis::MonoRecording& recordingIn, const analysis::RecordingAnalysis& heardIn,
               std::vector<TimedMidiEvent> eventsIn, const ToneFit::Progress& progressIn)
        : moved (eventsIn), recording (recordingIn), heard (heardIn), events (std::move (eventsIn)),
          progress (progressIn)
    {
    }

    struct Result
    {
        analysis::RecordingAnalysis played;
        FitFigures figures;
    };

    // Nothing when cancelled or failed (then `error` says which).
    std::optional<Result> operator() (const ToneProfile& tone, const PlayingSettings& settings, const char* stage,
                                      float fraction)
    {
        if (cancelled || !going (stage, fraction))
            return stop ("cancelled");
        const auto performance = moved.apply (ToneFit::performance (events, settings), settings.breathCeiling);
        PerformanceRenderer::Request request;
        request.events = &performance;
        request.a4Hz = settings.a4Hz;
        request.sampleRate = recording.sampleRate;
        request.seconds = recording.durationSeconds();
        request.configure = [&] (TolvoProcessor& processor) { ToneFit::apply (processor, tone, settings); };
        const auto keepGoing = [&] (float) { return going (stage, fraction); };
        auto samples = PerformanceRenderer::render (request, error, keepGoing);
        if (!samples)
            return stop (error);
        ++renders;
        const auto rate = PerformanceRenderer::renderRate (recording.sampleRate);
        Result result;
        result.played = analysis::RecordingAnalyser::analyse (analysis::MonoRecording::fromSamples (std::move (*samples), rate),
                                                              keepGoing);
        if (result.played.refusal == "cancelled")
            return stop ("cancelled");
        if (!result.played.refusal.empty())
            return stop ("the instrument's render could not be analysed: " + result.played.refusal);
        result.figures.take = match::MatchComparison::compare (heard, result.played).take;
        result.figures.distance = ToneFit::distance (result.figures.take);
        result.figures.shapeError = ToneFit::shapeError (ToneFitSolver::pair (heard, result.played));
        return result;
    }

    bool going (const char* stage, float fraction)
    {
        if (!cancelled && progress && !progress (stage, std::clamp (fraction, 0.0f, 1.0f)))
            cancelled = true;
        return !cancelled;
    }

    PerformanceFollow moved; // the transcription as the fit has moved it toward the take
    std::string error;
    bool cancelled = false;
    int renders = 0;

private:
    std::nullopt_t stop (std::string reason)
    {
        error = std::move (reason);
        return std::nullopt;
    }

    const analysis::MonoRecording& recording;
    const analysis::RecordingAnalysis& heard;
    const std::vector<TimedMidiEvent> events;
    const ToneFit::Progress& progress;
};

// The continuous settings as the search sees them.
constexpr unsigned numContinuous = 4;

struct SearchContext
{
    Evaluator* evaluate;
    const ToneProfile* tone;
    PlayingSettings base;
    PlayingSettings best;
    double bestDistance;
    int used = 0, budget = 0;
    nlopt_opt search = nullptr;
};

PlayingSettings settingsOf (const double* x, const PlayingSettings& base)
{
    auto settings = base;
    settings.a4Hz = (float) x[0];
    settings.breathCeiling = (float) x[1];
    settings.vibratoAmount = (float) x[2];
    settings.vibratoSpeed = (float) x[3];
    return settings;
}

double searchObjective (unsigned, const double* x, double*, void* data)
{
    auto& context = *static_cast<SearchContext*> (data);
    const auto settings = settingsOf (x, context.base);
    const auto result = (*context.evaluate) (*context.tone, settings, "fitting the settings",
                                             (float) context.used / (float) std::max (1, context.budget));
    ++context.used;
    if (!result)
    {
        // A cancel or a failure ends the search at once; the caller reads the evaluator's error.
        nlopt_force_stop (context.search);
        return HUGE_VAL;
    }
    if (result->figures.distance < context.bestDistance)
    {
        context.bestDistance = result->figures.distance;
        context.best = settings;
    }
    return result->figures.distance;
}

} // namespace

double ToneFit::distance (const match::TakeComparison& take)
{
    if (!take.relativeSpectralError)
        return missingDistance;
    double d = *take.relativeSpectralError;
    const auto side = [] (const std::optional<double>& value, double scale)
    { return value ? sideWeight * (*value / scale) * (*value / scale) : sideWeight * missingDistance; };
    d += side (take.pitchMedianCents, pitchScaleCents);
    d += side (take.loudnessDb, loudnessScaleDb);
    return d;
}

std::vector<TimedMidiEvent> ToneFit::performance (const std::vector<TimedMidiEvent>& events,
                                                 const PlayingSettings& settings)
{
    return withAttack (events, settings.attackKeyswitch);
}

std::optional<double> ToneFit::shapeError (const std::vector<FramePair>& pairs)
{
    const auto amplitude = [] (float db) { return db <= match::MatchComparison::absentDb ? 0.0 : std::pow (10.0, db / 20.0); };
    double error = 0.0, power = 0.0;
    for (const auto& p : pairs)
    {
        double cross = 0.0, synthPower = 0.0, recordingPower = 0.0;
        for (int h = 0; h < analysis::numHarmonics; ++h)
        {
            const double r = amplitude (p.recording->harmonicDb[(size_t) h]);
            const double s = amplitude (p.synth->harmonicDb[(size_t) h]);
            if (r <= 0.0)
                continue;
            cross += r * s;
            synthPower += s * s;
            recordingPower += r * r;
        }
        // The best gain leaves the part of the recording's spectrum the synth's shape cannot reach.
        error += synthPower > 0.0 ? recordingPower - cross * cross / synthPower : recordingPower;
        power += recordingPower;
    }
    if (power <= 0.0)
        return std::nullopt;
    return error / power;
}

void ToneFit::apply (TolvoProcessor& processor, const ToneProfile& tone, const PlayingSettings& settings)
{
    auto profile = tone;
    profile.fitted = {}; // the settings are set here, not through the profile
    processor.setToneProfile (profile.isNeutral() ? std::nullopt : std::optional<ToneProfile> (profile));
    if (auto* a4 = processor.parameters.getParameter ("a4"))
        a4->setValueNotifyingHost (a4->convertTo0to1 (settings.a4Hz));
    auto wind = WindSettings{};
    wind.response.ceiling = std::clamp (settings.breathCeiling, BreathResponse::ceilingRange.min,
                                        BreathResponse::ceilingRange.max);
    processor.setWindSettings (wind);
    processor.vibratoAmount.store (settings.vibratoAmount);
    processor.vibratoSpeed.store (settings.vibratoSpeed);
}

std::optional<FitFigures> ToneFit::measure (const analysis::MonoRecording& recording, const ToneProfile& profile,
                                           std::string& error)
{
    const auto heard = analysis::RecordingAnalyser::analyse (recording);
    if (!heard.refusal.empty())
    {
        error = "the take cannot be measured: " + heard.refusal;
        return std::nullopt;
    }
    auto events = TranscribedPhrase::events (heard);
    if (events.empty())
    {
        error = "no notes to play in the take";
        return std::nullopt;
    }
    PlayingSettings settings;
    const auto& fitted = profile.fitted;
    settings.a4Hz = fitted.a4Hz.value_or (TranscribedPhrase::tuningA4 (heard));
    settings.breathCeiling = fitted.modWheelScale.value_or (settings.breathCeiling);
    settings.vibratoAmount = fitted.vibratoAmount.value_or (settings.vibratoAmount);
    settings.vibratoSpeed = fitted.vibratoSpeed.value_or (settings.vibratoSpeed);
    if (fitted.attackType)
        for (const auto& row : keyswitchTable)
            if (row.target == KeyswitchTarget::attack && row.value == *fitted.attackType)
                settings.attackKeyswitch = row.note;
    const Progress none;
    Evaluator evaluate (recording, heard, std::move (events), none);
    auto result = evaluate (profile, settings, "measuring", 0.0f);
    if (!result)
    {
        error = evaluate.error;
        return std::nullopt;
    }
    return result->figures;
}

FitOutcome ToneFit::run (const FitRequest& request, const Progress& progress)
{
    if (progress && !progress ("reading", 0.0f))
        return failure ("cancelled");
    std::string error;
    const analysis::ReadOptions span{request.fromSeconds, request.toSeconds, request.maxSeconds};
    const auto recording = analysis::MonoRecording::read (request.recording, span, error);
    if (!recording)
        return failure ("cannot read '" + request.recording.getFullPathName().toStdString() + "': " + error);
    return fit (*recording, request, progress);
}

FitOutcome ToneFit::fit (const analysis::MonoRecording& recording, const FitRequest& request, const Progress& progress)
{
    const auto heard = analysis::RecordingAnalyser::analyse (
        recording, [&] (float fraction) { return !progress || progress ("listening", fraction); });
    if (heard.refusal == "cancelled")
        return failure ("cancelled");
    if (!heard.refusal.empty())
        return failure ("the take cannot be fitted: " + heard.refusal);
    auto events = TranscribedPhrase::events (heard);
    if (events.empty())
        return failure ("no notes to play in the take");

    Evaluator evaluate (recording, heard, std::move (events), progress);
    FitOutcome outcome;
    outcome.settings.a4Hz = TranscribedPhrase::tuningA4 (heard);
    const int totalSteps = request.toneRounds + 2;

    auto current = evaluate (outcome.tone, outcome.settings, "playing as it is", 0.0f);
    if (!current)
        return failure (evaluate.error);
    outcome.before = current->figures;
    outcome.after = current->figures;

    // The tone: each round refits what the last render left and moves the performance toward the take, and
    // keeps both only if the render came closer (the voice's normalisation couples the harmonics, so a step
    // can overshoot).
    const auto toneRounds = [&] (int rounds, int stepOffset) -> bool
    {
        for (int round = 0; round < rounds; ++round)
        {
            const auto pairs = ToneFitSolver::pair (heard, current->played, request.takeLevel);
            const auto step = ToneFitSolver::solve (pairs, outcome.tone);
            auto trial = outcome.tone;
            ToneFitSolver::addOffsets (trial, step);
            const auto movedBefore = evaluate.moved;
            evaluate.moved.follow (heard, current->played, pairs, request.takeLevel);
            auto next = evaluate (trial, outcome.settings, "fitting the tone",
                                  (float) (stepOffset + round + 1) / (float) totalSteps);
            if (!next)
                return false;
            if (next->figures.distance >= current->figures.distance)
            {
                evaluate.moved = movedBefore;
                break;
            }
            outcome.tone = trial;
            current = std::move (next);
            outcome.after = current->figures;
        }
        return true;
    };
    if (!toneRounds (request.toneRounds, 0))
        return failure (evaluate.error);

    if (request.fitSettings && request.settingEvaluations > 0)
    {
        // The settings are searched on the transcription as the match plays it: where it plays the take
        // louder or softer than it was played, the breath ceiling is the player's setting that answers.
        const auto movedForTone = evaluate.moved;
        evaluate.moved.reset();
        auto asTranscribed = evaluate (outcome.tone, outcome.settings, "fitting the settings",
                                       (float) request.toneRounds / (float) totalSteps);
        if (!asTranscribed)
            return failure (evaluate.error);
        SearchContext context{&evaluate, &outcome.tone, outcome.settings, outcome.settings,
                              asTranscribed->figures.distance, 0, request.settingEvaluations};
        const auto a4 = outcome.settings.a4Hz;
        const double lower[numContinuous] = {std::max (lowestA4Hz, a4 - a4SpanHz), lowestCeiling, lowestVibratoAmount,
                                             lowestVibratoSpeed};
        const double upper[numContinuous] = {std::min (highestA4Hz, a4 + a4SpanHz), highestCeiling, highestVibratoAmount,
                                             highestVibratoSpeed};
        double x[numContinuous] = {std::clamp ((double) a4, lower[0], upper[0]), outcome.settings.breathCeiling,
                                   outcome.settings.vibratoAmount, outcome.settings.vibratoSpeed};
        nlopt_opt search = nlopt_create (NLOPT_LN_BOBYQA, numContinuous);
        context.search = search;
        nlopt_set_lower_bounds (search, lower);
        nlopt_set_upper_bounds (search, upper);
        nlopt_set_min_objective (search, searchObjective, &context);
        nlopt_set_maxeval (search, request.settingEvaluations);
        nlopt_set_xtol_rel (search, 1.0e-3);
        const double steps[numContinuous] = {1.0, 0.15, 0.3, 0.2};
        nlopt_set_initial_step (search, steps);
        double found = 0.0;
        nlopt_optimize (search, x, &found);
        nlopt_destroy (search);
        if (!evaluate.error.empty())
            return failure (evaluate.error);

        // The attack is a choice, not a number: each one is tried on the best settings so far.
        for (const int attack : attackKeyswitches)
        {
            auto settings = context.best;
            settings.attackKeyswitch = attack;
            const auto tried = evaluate (outcome.tone, settings, "trying the attacks",
                                         (float) (request.toneRounds + 1) / (float) totalSteps);
            if (!tried)
                return failure (evaluate.error);
            if (tried->figures.distance < context.bestDistance)
            {
                context.bestDistance = tried->figures.distance;
                context.best = settings;
            }
        }
        evaluate.moved = movedForTone;
        if (!(context.best == outcome.settings))
        {
            outcome.settings = context.best;
            auto settled = evaluate (outcome.tone, outcome.settings, "fitting the tone",
                                     (float) (request.toneRounds + 1) / (float) totalSteps);
            if (!settled)
                return failure (evaluate.error);
            current = std::move (settled);
            outcome.after = current->figures;
            // The performance was moved for the old settings: at a new breath ceiling it plays the take
            // several dB off, and a tone fitted on pairs that far apart leans on the tables' own guess of
            // the change. It follows the take once more before the last round of tone.
            const auto pairs = ToneFitSolver::pair (heard, current->played, request.takeLevel);
            const auto movedBefore = evaluate.moved;
            evaluate.moved.follow (heard, current->played, pairs, request.takeLevel);
            auto followed = evaluate (outcome.tone, outcome.settings, "fitting the tone",
                                      (float) (request.toneRounds + 1) / (float) totalSteps);
            if (!followed)
                return failure (evaluate.error);
            if (followed->figures.distance < current->figures.distance)
            {
                current = std::move (followed);
                outcome.after = current->figures;
            }
            else
            {
                evaluate.moved = movedBefore;
            }
        }
        // One more round of tone on the settings found.
        if (!toneRounds (1, request.toneRounds + 1))
            return failure (evaluate.error);
    }
    // The figures after are the transcription's own, as the match plays it with the fitted tone: the
    // moved performance was only the fit's way of hearing the tone at the take's dynamics.
    if (!evaluate.moved.movesNothing())
    {
        evaluate.moved.reset();
        const auto played = evaluate (outcome.tone, outcome.settings, "measuring the fit", 1.0f);
        if (!played)
            return failure (evaluate.error);
        outcome.after = played->figures;
    }
    outcome.renders = evaluate.renders;
    auto& fitted = outcome.tone.fitted;
    fitted.a4Hz = outcome.settings.a4Hz;
    fitted.modWheelScale = outcome.settings.breathCeiling;
    fitted.vibratoAmount = outcome.settings.vibratoAmount;
    fitted.vibratoSpeed = outcome.settings.vibratoSpeed;
    if (const auto* row = findKeyswitch (outcome.settings.attackKeyswitch))
        fitted.attackType = row->value;
    if (progress)
        progress ("done", 1.0f);
    return outcome;
}
} // namespace fit
