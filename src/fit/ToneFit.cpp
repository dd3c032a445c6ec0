#include "fit/ToneFit.h"

#include "analysis/RecordingAnalyser.h"
#include "fit/PerformanceFollow.h"
#include "fit/RegisterToneSolver.h"
#include "fit/ToneFitSolver.h"
#include "match/PerformanceRenderer.h"
#include "engine/PlayerSettings.h"
#include "engine/KeyswitchTable.h"
#include "engine/MidiBytes.h"
#include "processor/EngineSetup.h"
#include "transcription/TranscribedPhrase.h"
#include "engine/WindSettings.h"


#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <thread>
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
constexpr float lowestVibratoAmount = PlayerSettings::vibratoAmountRange.min;
constexpr float highestVibratoAmount = PlayerSettings::vibratoAmountRange.max;
constexpr float lowestVibratoSpeed = PlayerSettings::vibratoSpeedRange.min;
constexpr float highestVibratoSpeed = PlayerSettings::vibratoSpeedRange.max;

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

// One try: the transcribed performance, moved as `moved` says, played with a tone and settings.
struct Trial
{
    ToneProfile tone;
    PlayingSettings settings;
    PerformanceFollow moved;
};

// What one try sounded like, listened to and compared.
struct Played
{
    analysis::RecordingAnalysis played;
    FitFigures figures;
};

// Plays tries and compares them with the take. Independent tries run at once, one per core; the caller's
// thread reports progress and hears a cancel while they run, and no other thread calls `progress`.
class Evaluator
{
public:
    Evaluator (const analysis::MonoRecording& recordingIn, const analysis::RecordingAnalysis& heardIn,
               std::vector<TimedMidiEvent> eventsIn, const ToneFit::Progress& progressIn)
        : transcription (eventsIn), recording (recordingIn), heard (heardIn), events (std::move (eventsIn)),
          progress (progressIn)
    {
    }

    Trial trial (const ToneProfile& tone, const PlayingSettings& settings) const
    {
        return {tone, settings, transcription};
    }

    // Every try, in order; nothing when any of them failed or the fit was cancelled (then `error` says
    // which).
    std::optional<std::vector<Played>> all (const std::vector<Trial>& trials, const char* stage, float fraction)
    {
        if (stopped || !going (stage, fraction))
            return stop ("cancelled");
        std::vector<std::optional<Played>> results (trials.size());
        std::vector<std::string> errors (trials.size());
        std::atomic<size_t> next{0};
        std::atomic<int> running{0};
        const auto work = [&]
        {
            for (size_t i = next++; i < trials.size() && !halt.load(); i = next++)
                results[i] = one (trials[i], errors[i]);
            --running;
        };
        const int workers = std::min ((int) trials.size(), ToneFit::parallelRenders());
        std::vector<std::thread> threads;
        running = workers;
        for (int w = 0; w < workers; ++w)
            threads.emplace_back (work);
        // The caller's thread only listens for a cancel while the renders run.
        while (running.load() > 0)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (pollMs));
            if (!halt.load() && !going (stage, fraction))
                halt = true;
        }
        for (auto& thread : threads)
            thread.join();
        if (halt.load())
            return stop ("cancelled");
        std::vector<Played> played;
        for (size_t i = 0; i < trials.size(); ++i)
        {
            if (!results[i])
                return stop (errors[i].empty() ? "the instrument's render failed" : errors[i]);
            played.push_back (std::move (*results[i]));
        }
        return played;
    }

    std::optional<Played> operator() (const Trial& trial, const char* stage, float fraction)
    {
        auto played = all ({trial}, stage, fraction);
        if (!played)
            return std::nullopt;
        return std::move (played->front());
    }

    bool going (const char* stage, float fraction)
    {
        if (!stopped && progress && !progress (stage, std::clamp (fraction, 0.0f, 1.0f)))
            stopped = true;
        return !stopped;
    }

    const PerformanceFollow transcription; // the transcription as it was, moved nowhere
    std::string error;
    std::atomic<int> renders{0};

private:
    static constexpr int pollMs = 20;

    // One try, on any thread: reads only what no one writes while the tries run.
    std::optional<Played> one (const Trial& trial, std::string& failure)
    {
        const auto performance = trial.moved.apply (ToneFit::performance (events, trial.settings),
                                                    trial.settings.breathCeiling);
        PerformanceRenderer::Request request;
        request.events = &performance;
        request.a4Hz = trial.settings.a4Hz;
        request.sampleRate = recording.sampleRate;
        request.seconds = recording.durationSeconds();
        request.configure = [&] (EngineSetup& setup) { ToneFit::apply (setup, trial.tone, trial.settings); };
        const auto keepGoing = [this] (float) { return !halt.load(); };
        auto samples = PerformanceRenderer::render (request, failure, keepGoing);
        if (!samples)
            return std::nullopt;
        ++renders;
        const auto rate = PerformanceRenderer::renderRate (recording.sampleRate);
        Played result;
        result.played = analysis::RecordingAnalyser::analyse (analysis::MonoRecording::fromSamples (std::move (*samples), rate),
                                                              keepGoing,
                                                              TranscribedPhrase::expectedNotes (performance, request.a4Hz));
        if (result.played.refusal == "cancelled")
            return std::nullopt;
        if (!result.played.refusal.empty())
        {
            failure = "the instrument's render could not be analysed: " + result.played.refusal;
            return std::nullopt;
        }
        const auto comparison = match::MatchComparison::compare (heard, result.played);
        auto& figures = result.figures;
        figures.take = comparison.take;
        figures.heldHarmonics = FitGuard::heldHarmonics (comparison);
        figures.toneDistance = comparison.take.tone.distanceDb;
        figures.shapeError = ToneFit::shapeError (ToneFitSolver::pair (heard, result.played));
        figures.objective = ToneFit::objective (figures);
        return result;
    }

    std::nullopt_t stop (std::string reason)
    {
        if (reason == "cancelled")
            stopped = true;
        error = std::move (reason);
        return std::nullopt;
    }

    const analysis::MonoRecording& recording;
    const analysis::RecordingAnalysis& heard;
    const std::vector<TimedMidiEvent> events;
    const ToneFit::Progress& progress;
    bool stopped = false;
    std::atomic<bool> halt{false};
};

// The index of the try that the guard lets through with the lowest objective, if any does.
std::optional<size_t> bestKept (const std::vector<Played>& tried, const FitFigures& before,
                                FitGuard::Scope scope = FitGuard::Scope::everything)
{
    std::optional<size_t> best;
    for (size_t i = 0; i < tried.size(); ++i)
        if (!FitGuard::worse (before, tried[i].figures, scope) &&
            (!best || tried[i].figures.objective < tried[*best].figures.objective))
            best = i;
    return best;
}

ToneProfile scaledStep (const ToneProfile& step, float share)
{
    auto scaled = step;
    const auto scale = [share] (auto& values)
    {
        for (auto& v : values)
            v *= share;
    };
    scale (scaled.envelopeOffsetDb);
    scale (scaled.dynamicsSlopeOffsetDb);
    scale (scaled.lowHarmonicOffsetDb);
    scale (scaled.noiseOffsetDb);
    return scaled;
}

// A profile's tone moved toward the voice's own, its anchors and fitted settings kept.
ToneProfile partOf (const ToneProfile& tone, float share)
{
    return RegisterToneSolver::towardOwn (tone, share);
}

} // namespace

double ToneFit::objective (const FitFigures& figures)
{
    const auto& take = figures.take;
    double d = figures.toneDistance.value_or (missingDistance);
    const auto side = [] (const std::optional<double>& value, double scale)
    { return value ? (*value / scale) * (*value / scale) : missingDistance; };
    d += side (take.pitchMedianCents, pitchScaleCents);
    d += side (take.loudnessDb, loudnessScaleDb);
    return d;
}

int ToneFit::parallelRenders()
{
    return (int) std::max (1u, std::thread::hardware_concurrency());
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

void ToneFit::apply (EngineSetup& setup, const ToneProfile& tone, const PlayingSettings& settings)
{
    auto profile = tone;
    profile.fitted = {}; // the settings are set here, not through the profile
    setup.setToneProfile (profile.isNeutral() ? std::nullopt : std::optional<ToneProfile> (profile));
    setup.setKnob (TolvoEngine::a4Knob, settings.a4Hz);
    // The fitted settings on the instrument's own wind set-up, the attack left to the performance.
    const auto before = setup.engine.settingsNow();
    auto after = before;
    after.wind = WindSettings{};
    after.takeFitted ({std::nullopt, settings.breathCeiling, settings.vibratoAmount, settings.vibratoSpeed, std::nullopt});
    setup.engine.storeChanged (before, after);
}

namespace
{
// The settings a profile plays with: its fitted ones, the take's own tuning where it has none.
PlayingSettings settingsFor (const ToneProfile& profile, const analysis::RecordingAnalysis& heard)
{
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
    return settings;
}

// The figures of each profile on a take, its renders run at once.
std::optional<std::vector<FitFigures>> measureAll (const analysis::MonoRecording& recording,
                                                   const std::vector<const ToneProfile*>& profiles,
                                                   const ToneFit::Progress& progress, std::string& error)
{
    const auto heard = analysis::RecordingAnalyser::analyse (recording, [&] (float) { return !progress || progress ("measuring", 0.0f); });
    if (heard.refusal == "cancelled")
    {
        error = "cancelled";
        return std::nullopt;
    }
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
    Evaluator evaluate (recording, heard, std::move (events), progress);
    std::vector<Trial> trials;
    for (const auto* profile : profiles)
        trials.push_back (evaluate.trial (*profile, settingsFor (*profile, heard)));
    auto played = evaluate.all (trials, "measuring", 0.0f);
    if (!played)
    {
        error = evaluate.error;
        return std::nullopt;
    }
    std::vector<FitFigures> figures;
    for (auto& p : *played)
        figures.push_back (std::move (p.figures));
    return figures;
}

// The settings the search tries around `base`, one setting moved in each, within their ranges.
std::vector<PlayingSettings> settingsAround (const PlayingSettings& base, float takeA4Hz,
                                             const std::optional<double>& pitchMedianCents)
{
    std::vector<PlayingSettings> around;
    const auto add = [&] (PlayingSettings settings)
    {
        if (!(settings == base) && std::find (around.begin(), around.end(), settings) == around.end())
            around.push_back (settings);
    };
    // The tuning that would bring the intonation to 0, within a few hertz of the take's own.
    if (pitchMedianCents && std::abs (*pitchMedianCents) >= 1.0)
    {
        auto settings = base;
        settings.a4Hz = std::clamp ((float) (base.a4Hz * std::exp2 (-*pitchMedianCents / 1200.0)),
                                    std::max (lowestA4Hz, takeA4Hz - a4SpanHz),
                                    std::min (highestA4Hz, takeA4Hz + a4SpanHz));
        add (settings);
    }
    for (const float step : {-0.2f, -0.4f, 0.15f})
    {
        auto settings = base;
        settings.breathCeiling = std::clamp (base.breathCeiling + step, lowestCeiling, highestCeiling);
        add (settings);
    }
    for (const float scale : {0.6f, 1.5f})
    {
        auto settings = base;
        settings.vibratoAmount = std::clamp (base.vibratoAmount * scale, lowestVibratoAmount, highestVibratoAmount);
        add (settings);
    }
    for (const float scale : {0.85f, 1.2f})
    {
        auto settings = base;
        settings.vibratoSpeed = std::clamp (base.vibratoSpeed * scale, lowestVibratoSpeed, highestVibratoSpeed);
        add (settings);
    }
    return around;
}

// The settings that each moved one setting for the better, all moved together.
PlayingSettings combined (const PlayingSettings& base, const std::vector<PlayingSettings>& better)
{
    auto settings = base;
    for (const auto& b : better)
    {
        if (b.a4Hz != base.a4Hz)
            settings.a4Hz = b.a4Hz;
        if (b.breathCeiling != base.breathCeiling)
            settings.breathCeiling = b.breathCeiling;
        if (b.vibratoAmount != base.vibratoAmount)
            settings.vibratoAmount = b.vibratoAmount;
        if (b.vibratoSpeed != base.vibratoSpeed)
            settings.vibratoSpeed = b.vibratoSpeed;
    }
    return settings;
}

// The tone rounds share of the progress, then the settings' two waves, the last round and the measure.
constexpr int stepsBesideRounds = 4;
// Each round tries its step whole and in part: the voice's normalisation couples the harmonics, so a
// whole step can overshoot, and the guard may let only a part of it through.
constexpr std::array<float, 3> stepShares{1.0f, 0.6f, 0.3f};
// A harmonic a try left within this of the limit, or beyond it, counts more in the steps that follow.
constexpr double emphasisStep = 4.0, maxEmphasis = 256.0, emphasisMarginDb = 1.0;

// The fit of a take already listened to.
FitOutcome fitHeard (const analysis::MonoRecording& recording, const analysis::RecordingAnalysis& heard,
                     const FitRequest& request, const ToneFit::Progress& progress)
{
    auto events = TranscribedPhrase::events (heard);
    if (events.empty())
        return failure ("no notes to play in the take");

    Evaluator evaluate (recording, heard, std::move (events), progress);
    FitOutcome outcome;
    const PlayingSettings asItIs = [&]
    {
        PlayingSettings settings;
        settings.a4Hz = TranscribedPhrase::tuningA4 (heard);
        return settings;
    }();
    outcome.settings = asItIs;
    if (request.toneFollowsRegister)
        outcome.tone = RegisterToneSolver::withAnchors (outcome.tone, RegisterToneSolver::chooseAnchors (heard));
    const int totalSteps = request.toneRounds + stepsBesideRounds;
    const auto fraction = [totalSteps] (int step) { return (float) step / (float) totalSteps; };

    auto current = evaluate (evaluate.trial (outcome.tone, outcome.settings), "playing as it is", 0.0f);
    if (!current)
        return failure (evaluate.error);
    const FitFigures before = current->figures;
    outcome.before = before;
    outcome.after = before;
    // The transcription as the fit has moved it toward the take, and whether `current` was played so.
    PerformanceFollow moved = evaluate.transcription;

    // The tone: each round refits what the last render left and moves the performance toward the take,
    // and keeps the step (or the part of it) that came closest among those the guard lets through.
    // Harmonics a whole step left too far off count more in the steps that follow.
    SolverSettings solverSettings;
    std::string refusal; // why the first step the guard held back was held back
    const auto emphasise = [&] (const FitFigures& tried)
    {
        for (const auto& held : tried.heldHarmonics)
            if (std::abs (held.offDb) > FitGuard::harmonicLimitDb - emphasisMarginDb)
            {
                auto& weight = solverSettings.emphasis[{held.note, held.harmonic}];
                weight = std::min (maxEmphasis, std::max (1.0, weight) * emphasisStep);
            }
    };
    // `following`: each round also moves the performance toward the take; without it the rounds play the
    // transcription as the match does, and their figures are the fit's own.
    const auto toneRounds = [&] (int rounds, int stepOffset, bool following) -> bool
    {
        for (int round = 0; round < rounds; ++round)
        {
            const auto pairs = ToneFitSolver::pair (heard, current->played, request.takeLevel);
            const bool followsRegister = !outcome.tone.anchors.empty();
            auto step = followsRegister ? RegisterToneSolver::solve (pairs, current->played, outcome.tone, solverSettings)
                                        : ToneFitSolver::solve (pairs, outcome.tone, solverSettings);
            if (followsRegister)
                RegisterToneSolver::addWanderAndAttack (step, heard, current->played, outcome.tone);
            auto follows = moved;
            if (following)
                follows.follow (heard, current->played, pairs, request.takeLevel);
            std::vector<Trial> trials;
            for (const float share : stepShares)
            {
                auto tone = outcome.tone;
                if (followsRegister)
                    RegisterToneSolver::addStep (tone, RegisterToneSolver::scaledStep (step, share));
                else
                    ToneFitSolver::addOffsets (tone, scaledStep (step, share));
                trials.push_back ({tone, outcome.settings, follows});
            }
            auto tried = evaluate.all (trials, "fitting the tone", fraction (stepOffset + round + 1));
            if (!tried)
                return false;
            const auto best = bestKept (*tried, before, FitGuard::Scope::tone);
            if (!best && refusal.empty())
            {
                size_t closest = 0;
                for (size_t i = 1; i < tried->size(); ++i)
                    if ((*tried)[i].figures.objective < (*tried)[closest].figures.objective)
                        closest = i;
                refusal = FitGuard::worse (before, (*tried)[closest].figures, FitGuard::Scope::tone).value_or ("");
            }
            // A step the guard held back is solved again with the harmonics it pushed away held closer.
            const auto emphasisBefore = solverSettings.emphasis;
            for (const auto& t : *tried)
                emphasise (t.figures);
            if (!best || (*tried)[*best].figures.objective >= current->figures.objective)
            {
                if (solverSettings.emphasis == emphasisBefore)
                    break;
                continue;
            }
            outcome.tone = trials[*best].tone;
            moved = follows;
            current = std::move ((*tried)[*best]);
        }
        return true;
    };
    if (!toneRounds (request.toneRounds, 0, true))
        return failure (evaluate.error);

    if (request.fitSettings && request.settingEvaluations > 0)
    {
        // The settings are tried on the transcription as the match plays it: where it plays the take
        // brighter or darker than it was played, the breath ceiling is the player's setting that answers.
        // One setting moved at a time, all at once; then those that helped, together, and each attack.
        const auto base = outcome.settings;
        auto around = settingsAround (base, asItIs.a4Hz, current->figures.take.pitchMedianCents);
        if ((int) around.size() > request.settingEvaluations)
            around.resize ((size_t) request.settingEvaluations);
        std::vector<Trial> trials{evaluate.trial (outcome.tone, base)};
        for (const auto& settings : around)
            trials.push_back (evaluate.trial (outcome.tone, settings));
        auto tried = evaluate.all (trials, "fitting the settings", fraction (request.toneRounds + 1));
        if (!tried)
            return failure (evaluate.error);
        const double baseObjective = (*tried)[0].figures.objective;
        std::vector<PlayingSettings> better;
        for (size_t i = 1; i < tried->size(); ++i)
            if (!FitGuard::worse (before, (*tried)[i].figures, FitGuard::Scope::tone) &&
                (*tried)[i].figures.objective < baseObjective)
                better.push_back (trials[i].settings);
        const auto together = combined (base, better);
        std::vector<Trial> second;
        if (better.size() > 1)
            second.push_back (evaluate.trial (outcome.tone, together));
        // The attack is a choice, not a number: each one is tried on the settings found.
        for (const int attack : attackKeyswitches)
        {
            auto settings = together;
            settings.attackKeyswitch = attack;
            second.push_back (evaluate.trial (outcome.tone, settings));
        }
        auto triedSecond = evaluate.all (second, "trying the attacks", fraction (request.toneRounds + 2));
        if (!triedSecond)
            return failure (evaluate.error);
        for (size_t i = 0; i < second.size(); ++i)
        {
            trials.push_back (second[i]);
            tried->push_back (std::move ((*triedSecond)[i]));
        }
        const auto best = bestKept (*tried, before);
        const size_t chosen = best && (*tried)[*best].figures.objective < baseObjective ? *best : 0;
        outcome.settings = trials[chosen].settings;
        // The last round plays the transcription at these settings, as the match will: its figures are
        // then the fit's own, with no render more to measure them.
        moved = evaluate.transcription;
        current = std::move ((*tried)[chosen]);
        if (!toneRounds (1, request.toneRounds + 2, false))
            return failure (evaluate.error);
    }

    // The figures after are the transcription's own, as the match plays it with the fitted tone: the
    // moved performance was only the fit's way of hearing the tone at the take's dynamics.
    if (!moved.movesNothing())
    {
        current = evaluate (evaluate.trial (outcome.tone, outcome.settings), "measuring the fit", 1.0f);
        if (!current)
            return failure (evaluate.error);
    }
    outcome.after = current->figures;
    if (FitGuard::worse (before, outcome.after))
    {
        // Played as the match plays it, the fit lost something it must keep: part of the tone, or the
        // tone alone at the settings as they were, may keep it; failing that the instrument stays as it was.
        // A tone that follows the register may also keep it with its level wander, or every setting of
        // the whole profile (the wander, the attack time, the onset brightness), as the voice's own.
        std::vector<Trial> fallbacks{evaluate.trial (outcome.tone, asItIs),
                                     evaluate.trial (partOf (outcome.tone, 0.75f), outcome.settings),
                                     evaluate.trial (partOf (outcome.tone, 0.5f), outcome.settings),
                                     evaluate.trial (partOf (outcome.tone, 0.5f), asItIs)};
        if (!outcome.tone.anchors.empty())
        {
            auto ownWander = outcome.tone;
            for (auto& anchor : ownWander.anchors)
                anchor.levelWanderDb = ToneProfile::defaultLevelWanderDb;
            auto ownTiming = ownWander;
            ownTiming.attackTimeScale = 1.0f;
            ownTiming.onsetBrightnessScale = 1.0f;
            fallbacks.push_back (evaluate.trial (ownWander, outcome.settings));
            fallbacks.push_back (evaluate.trial (ownTiming, outcome.settings));
        }
        auto tried = evaluate.all (fallbacks, "measuring the fit", 1.0f);
        if (!tried)
            return failure (evaluate.error);
        const auto best = bestKept (*tried, before);
        if (best && (*tried)[*best].figures.objective < before.objective)
        {
            outcome.tone = fallbacks[*best].tone;
            outcome.settings = fallbacks[*best].settings;
            outcome.after = (*tried)[*best].figures;
        }
        else
        {
            outcome.keptAsItWas = "the fit was not applied: " + *FitGuard::worse (before, outcome.after);
            outcome.tone = {};
            outcome.settings = asItIs;
            outcome.after = before;
        }
    }
    else if (outcome.after.objective >= before.objective)
    {
        outcome.tone = {};
        outcome.settings = asItIs;
        outcome.after = before;
        if (!refusal.empty())
            outcome.keptAsItWas = "the fit was not applied: " + refusal;
    }
    outcome.renders = evaluate.renders.load();
    auto& fitted = outcome.tone.fitted;
    fitted.a4Hz = outcome.settings.a4Hz;
    fitted.modWheelScale = outcome.settings.breathCeiling;
    fitted.vibratoAmount = outcome.settings.vibratoAmount;
    fitted.vibratoSpeed = outcome.settings.vibratoSpeed;
    if (const auto* row = findKeyswitch (outcome.settings.attackKeyswitch))
        fitted.attackType = row->value;
    return outcome;
}

analysis::MonoRecording part (const analysis::MonoRecording& recording, double fromSeconds, double toSeconds)
{
    const auto at = [&] (double seconds)
    { return (size_t) std::clamp (std::llround (seconds * recording.sampleRate), 0LL, (long long) recording.samples.size()); };
    const auto from = at (fromSeconds), to = std::max (from, at (toSeconds));
    std::vector<float> samples (to - from);
    recording.samples.copy (from, to - from, samples.data());
    return analysis::MonoRecording::fromSamples (std::move (samples), recording.sampleRate);
}

// Where the held-out part starts: the last `share` of the span the notes fill (a take's silence before
// and after holds nothing to score), moved into the gap before the first note that starts there so no
// note is cut in two; nothing when no note starts there.
std::optional<double> heldOutStart (const analysis::RecordingAnalysis& heard, double share)
{
    if (heard.notes.size() < 2)
        return std::nullopt;
    const double first = heard.notes.front().startSeconds;
    double last = first;
    for (const auto& note : heard.notes)
        last = std::max (last, note.endSeconds);
    const double target = first + (1.0 - share) * (last - first);
    for (size_t n = 1; n < heard.notes.size(); ++n)
    {
        const auto& note = heard.notes[n];
        if (note.startSeconds < target)
            continue;
        const double previousEnd = heard.notes[n - 1].endSeconds;
        return previousEnd < note.startSeconds ? 0.5 * (previousEnd + note.startSeconds) : note.startSeconds;
    }
    return std::nullopt;
}
} // namespace

std::optional<FitFigures> ToneFit::measure (const analysis::MonoRecording& recording, const ToneProfile& profile,
                                           std::string& error)
{
    auto figures = measureAll (recording, {&profile}, {}, error);
    if (!figures)
        return std::nullopt;
    return figures->front();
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
    if (request.scoreRecording == juce::File())
        return fit (*recording, request, progress);

    // Read before the fit, so a second take the player would refuse costs no minutes of fitting.
    const analysis::ReadOptions whole{0.0, -1.0, request.maxSeconds};
    const auto second = analysis::MonoRecording::read (request.scoreRecording, whole, error);
    if (!second)
        return failure ("cannot read '" + request.scoreRecording.getFullPathName().toStdString() + "': " + error);
    auto inSample = request;
    inSample.heldOutShare = 0.0;
    auto outcome = fit (*recording, inSample, progress);
    if (!outcome.error.empty())
        return outcome;
    const ToneProfile asItWas;
    auto figures = measureAll (*second, {&asItWas, &outcome.tone}, progress, error);
    if (!figures)
        return failure (error == "cancelled" ? error
                                             : "cannot score the fit on '" + request.scoreRecording.getFileName().toStdString() +
                                                   "': " + error);
    outcome.heldOut = HeldOutFigures{(*figures)[0], (*figures)[1], 0.0, request.scoreRecording.getFileName().toStdString()};
    if (progress)
        progress ("done", 1.0f);
    return outcome;
}

FitOutcome ToneFit::fit (const analysis::MonoRecording& recording, const FitRequest& request, const Progress& progress)
{
    if (request.heldOutShare < 0.0 || request.heldOutShare > FitRequest::maxHeldOutShare)
        return failure ("the held-out share must be above 0 and at most 0.9");
    const auto heard = analysis::RecordingAnalyser::analyse (
        recording, [&] (float fraction) { return !progress || progress ("listening", fraction); });
    if (heard.refusal == "cancelled")
        return failure ("cancelled");
    if (!heard.refusal.empty())
        return failure ("the take cannot be fitted: " + heard.refusal);
    const auto split = request.heldOutShare > 0.0 ? heldOutStart (heard, request.heldOutShare) : std::nullopt;
    if (request.heldOutShare <= 0.0 || (!split && request.heldOutWhereItCan))
    {
        auto outcome = fitHeard (recording, heard, request, progress);
        if (outcome.error.empty() && progress)
            progress ("done", 1.0f);
        return outcome;
    }

    // Fitted on the first part, scored on the rest, split between notes.
    char share[32];
    std::snprintf (share, sizeof (share), "%.0f %%", 100.0 * request.heldOutShare);
    const double duration = recording.durationSeconds();
    if (!split)
        return failure (std::string ("the held-out part (the last ") + share + " of the take) has no notes to score the fit on");
    const auto fitting = part (recording, 0.0, *split);
    const auto heldOut = part (recording, *split, duration);
    const auto heardFitting = analysis::RecordingAnalyser::analyse (fitting, [&] (float) { return !progress || progress ("listening", 1.0f); });
    if (heardFitting.refusal == "cancelled")
        return failure ("cancelled");
    if (!heardFitting.refusal.empty())
        return failure ("the part fitted on cannot be fitted: " + heardFitting.refusal);
    auto outcome = fitHeard (fitting, heardFitting, request, progress);
    if (!outcome.error.empty())
        return outcome;
    const ToneProfile asItWas;
    std::string error;
    auto figures = measureAll (heldOut, {&asItWas, &outcome.tone}, progress, error);
    if (!figures && error != "cancelled" && request.heldOutWhereItCan)
    {
        if (progress)
            progress ("done", 1.0f);
        return outcome;
    }
    if (!figures)
    {
        if (error == "cancelled")
            return failure (error);
        char from[32];
        std::snprintf (from, sizeof (from), "%.2f s", *split);
        return failure (std::string ("the held-out part (the last ") + share + " of the take, from " + from +
                        ") cannot score the fit: " + error);
    }
    outcome.heldOut = HeldOutFigures{(*figures)[0], (*figures)[1], *split, std::string ("the last ") + share + " of the take"};
    if (progress)
        progress ("done", 1.0f);
    return outcome;
}
} // namespace fit
