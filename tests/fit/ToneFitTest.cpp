#include "fit/FitGuard.h"
#include "fit/ToneFit.h"
#include "fit/ToneFitSolver.h"
#include "FitPhrases.h"
#include "match/PerformanceRenderer.h"
#include "match/StandardMidiFileWriter.h"
#include "processor/EngineSetup.h"
#include "processor/TolvoProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

namespace
{
using namespace fitphrases;
using ReedBoreVoiceTables::numBreakpoints;
using ReedBoreVoiceTables::numLowHarmonics;

constexpr double pi = 3.14159265358979;

// Two octaves from D4 up, soft to loud and back; and a second phrase on other notes and breaths.
std::vector<PlayedNote> fittingPhrase()
{
    std::vector<PlayedNote> notes;
    const int pitches[] = {62, 66, 69, 74, 71, 78, 76, 81, 86, 83, 79, 73, 64, 67, 72, 84};
    const int breaths[] = {20, 127, 45, 90, 30, 110, 65, 25, 100, 50, 127, 35, 80, 60, 40, 115};
    for (size_t i = 0; i < std::size (pitches); ++i)
        notes.push_back ({pitches[i], breaths[i]});
    return notes;
}

std::vector<PlayedNote> heldOutPhrase()
{
    std::vector<PlayedNote> notes;
    const int pitches[] = {65, 70, 75, 80, 77, 68, 63, 82, 74, 67};
    const int breaths[] = {90, 50, 120, 70, 100, 60, 110, 80, 45, 127};
    for (size_t i = 0; i < std::size (pitches); ++i)
        notes.push_back ({pitches[i], breaths[i]});
    return notes;
}

template <size_t size>
std::array<float, size> smoothOffsets (std::mt19937& random, double periodInPoints, double scale)
{
    std::uniform_real_distribution<double> phase (0.0, 2.0 * pi);
    const double p1 = phase (random), p2 = phase (random);
    std::array<float, size> offsets{};
    for (size_t i = 0; i < size; ++i)
        offsets[i] = (float) (scale * (4.0 * std::sin (2.0 * pi * (double) i / periodInPoints + p1) +
                                       2.0 * std::sin (2.0 * pi * (double) i / (1.7 * periodInPoints) + p2)));
    return offsets;
}

double meanFrom (const std::array<float, numBreakpoints>& a, const std::array<float, numBreakpoints>& b, int from)
{
    double sum = 0.0;
    for (int i = from; i < numBreakpoints; ++i)
        sum += (double) a[(size_t) i] - (double) b[(size_t) i];
    return sum / (numBreakpoints - from);
}
} // namespace

ToneProfile knownProfile()
{
    std::mt19937 random (11);
    ToneProfile truth;
    truth.envelopeOffsetDb = smoothOffsets<numBreakpoints> (random, 14.0, 1.0);
    truth.dynamicsSlopeOffsetDb = smoothOffsets<numBreakpoints> (random, 16.0, 0.5);
    truth.lowHarmonicOffsetDb = {2.0f, -3.0f, 1.5f, 0.5f, -2.0f, 1.0f}; // a mean of 0: see the solver's test
    return truth;
}

fit::FitOutcome fitToKnownProfile()
{
    const auto notes = fittingPhrase();
    const auto take = renderedBy (phraseEvents (notes, -1), phraseSeconds (notes), knownProfile());
    fit::FitRequest request;
    request.takeLevel = fit::TakeLevel::instrumentScale;
    // The take is the instrument's own render at its own settings: what is checked here is the tone's
    // offsets. The settings search answers the transcription's guess at each note's breath with the
    // breath ceiling, which the slopes then follow. The round of tone that follows the settings is
    // given to the tone instead.
    request.fitSettings = false;
    request.toneRounds = 4;
    request.toneFollowsRegister = false; // one tone for every pitch, as the profile was
    return fit::ToneFit::fit (take, request);
}

// D4 at 446 Hz is 297.7 Hz: the 200 and 238 Hz breakpoints are never read.
constexpr int firstHeard = 2;

// The fit lowers the tone distance a listener hears; the take's level is the output level's to match,
// so the relative spectral error at the take's level is not what it aims at. Played as transcribed, each
// note's breath is still read from its level, and what is left (measured: 4.05 -> 2.09 dB) is mostly that.
TEST (ToneFit, FittingARenderOfAKnownProfileNearlyHalvesTheToneDistance)
{
    const auto outcome = fitToKnownProfile();
    ASSERT_EQ (outcome.error, "");
    for (int i = 0; i < firstHeard; ++i)
    {
        EXPECT_EQ (outcome.tone.envelopeOffsetDb[(size_t) i], 0.0f);
        EXPECT_EQ (outcome.tone.dynamicsSlopeOffsetDb[(size_t) i], 0.0f);
    }
    ASSERT_TRUE (outcome.before.toneDistance && outcome.after.toneDistance);
    EXPECT_LE (*outcome.after.toneDistance, 0.6 * *outcome.before.toneDistance);
}

// Each offset within 0.5 dB of the profile the take was rendered with, though the fit plays the take's
// transcription, not its events, weighs weak harmonics less than clear ones and keeps only the part of a
// step its guard lets through. Measured: every one within 0.4 dB.
TEST (ToneFit, RecoversEachOffsetOfAKnownProfileWithinAFewTenthsOfADecibel)
{
    const auto truth = knownProfile();
    const auto outcome = fitToKnownProfile();
    ASSERT_EQ (outcome.error, "");
    const auto& fitted = outcome.tone;
    // The voice sets each frame's level itself, so a constant on the envelope or its slope is not heard.
    const double envelopeShift = meanFrom (fitted.envelopeOffsetDb, truth.envelopeOffsetDb, firstHeard);
    const double slopeShift = meanFrom (fitted.dynamicsSlopeOffsetDb, truth.dynamicsSlopeOffsetDb, firstHeard);
    for (int i = firstHeard; i < numBreakpoints; ++i)
    {
        EXPECT_NEAR (fitted.envelopeOffsetDb[(size_t) i] - envelopeShift, truth.envelopeOffsetDb[(size_t) i], 0.5) << i;
        EXPECT_NEAR (fitted.dynamicsSlopeOffsetDb[(size_t) i] - slopeShift, truth.dynamicsSlopeOffsetDb[(size_t) i], 0.5)
            << i;
    }
    for (int h = 0; h < numLowHarmonics; ++h)
        EXPECT_NEAR (fitted.lowHarmonicOffsetDb[(size_t) h], truth.lowHarmonicOffsetDb[(size_t) h], 0.5) << h;
}

struct SampledCase
{
    const char* name;
    int program;   // General MIDI, from 0
    int transpose; // semitones, into the instrument's own register
    // The most the held-out tone distance may keep of its value before the fit: a half, or what the
    // instrument reached when measured, with a margin (see the README's table).
    double keptShare;
};

class SampledInstrumentFit : public testing::TestWithParam<SampledCase>
{
protected:
    void SetUp() override
    {
        // A Windows build under Wine has no fluidsynth on its own path: the phrases are played on Linux only.
#ifdef _WIN32
        GTEST_SKIP() << "plays its phrases with Debian's fluidsynth, on Linux only";
#endif
        if (!juce::File ("/usr/bin/fluidsynth").existsAsFile() ||
            !juce::File ("/usr/share/sounds/sf2/FluidR3_GM.sf2").existsAsFile())
            GTEST_SKIP() << "needs Debian's fluidsynth and fluid-soundfont-gm (scripts/setup.sh installs them)";
    }
};

// Fitted on one phrase and scored on another it never heard: the listener's tone distance halved there
// (or as near as the instrument came), and nothing a listener notices beside the tone worse than the
// instrument as it was.
TEST_P (SampledInstrumentFit, LowersTheToneDistanceOnAPhraseItDidNotHearAndKeepsTheRest)
{
    const auto fitting = sampled (transposed (fittingPhrase(), GetParam().transpose), GetParam().program);
    const auto unseen = sampled (transposed (heldOutPhrase(), GetParam().transpose), GetParam().program);
    ASSERT_TRUE (fitting && unseen) << "fluidsynth did not render the phrase";
    const auto outcome = fit::ToneFit::fit (*fitting, {});
    ASSERT_EQ (outcome.error, "");
    // What the fit found is a profile the instrument takes: every setting within its control's range.
    juce::String refusal;
    TolvoProcessor processor;
    EXPECT_TRUE (processor.setToneProfile (outcome.tone, &refusal)) << refusal;

    std::string error;
    const auto before = fit::ToneFit::measure (*unseen, ToneProfile{}, error);
    const auto after = fit::ToneFit::measure (*unseen, outcome.tone, error);
    ASSERT_TRUE (before && after) << error;
    const auto tone = [] (const fit::FitFigures& f) { return f.toneDistance.value_or (1e9); };
    std::printf ("%s: tone distance fitted %.2f -> %.2f dB, held out %.2f -> %.2f dB; held out pitch 95 %% %.1f -> %.1f "
                 "cents, loudness %.2f -> %.2f dB, notes %d/%d -> %d/%d, worst held harmonic %.1f -> %.1f dB%s%s\n",
                 GetParam().name, tone (outcome.before), tone (outcome.after), tone (*before), tone (*after),
                 before->take.pitch95Cents.value_or (-1), after->take.pitch95Cents.value_or (-1),
                 before->take.loudnessDb.value_or (-1), after->take.loudnessDb.value_or (-1), before->take.recordingNotes,
                 before->take.synthNotes, after->take.recordingNotes, after->take.synthNotes,
                 before->worstHeldHarmonicDb(), after->worstHeldHarmonicDb(), outcome.keptAsItWas.empty() ? "" : "; ",
                 outcome.keptAsItWas.c_str());
    EXPECT_LE (tone (*after), GetParam().keptShare * tone (*before));
    // On the fitted phrase every figure the guard keeps is kept, every clearly held harmonic within 6 dB
    // or no further off than before.
    EXPECT_EQ (fit::FitGuard::worse (outcome.before, outcome.after), std::nullopt);
    // On the unseen phrase: no note lost or split, the pitch heard at the played harmonic, the loudness
    // as it was.
    EXPECT_GE (after->take.pairedNotes, before->take.pairedNotes);
    EXPECT_LE (after->take.synthNotes - after->take.pairedNotes, before->take.synthNotes - before->take.pairedNotes);
    ASSERT_TRUE (before->take.pitch95Cents && after->take.pitch95Cents && before->take.loudnessDb && after->take.loudnessDb);
    EXPECT_LE (*after->take.pitch95Cents, *before->take.pitch95Cents * (1.0 + fit::FitGuard::pitch95SlackShare));
    EXPECT_LE (*after->take.loudnessDb, *before->take.loudnessDb + fit::FitGuard::loudnessSlackDb);
}

INSTANTIATE_TEST_SUITE_P (GeneralMidi, SampledInstrumentFit,
                          testing::Values (SampledCase{"clarinet", 71, 0, 0.5}, SampledCase{"oboe", 68, 0, 0.55},
                                           SampledCase{"sopranoSax", 64, 0, 0.55}, SampledCase{"tenorSax", 66, -12, 0.55}),
                          [] (const testing::TestParamInfo<SampledCase>& param) { return std::string (param.param.name); });

// The rest of the reeds, measured for the record rather than on every run: TOLVO_FIT_ALL_REEDS=1. The
// English horn fails today: the fit finds no step that keeps its notes as they sound (docs/developing.md).
INSTANTIATE_TEST_SUITE_P (MoreGeneralMidi, SampledInstrumentFit,
                          testing::ValuesIn (std::getenv ("TOLVO_FIT_ALL_REEDS") != nullptr
                                                 ? std::vector<SampledCase>{{"bassoon", 70, -24, 0.85},
                                                                            {"altoSax", 65, -7, 0.6},
                                                                            {"englishHorn", 69, -7, 0.75}}
                                                 : std::vector<SampledCase>{}),
                          [] (const testing::TestParamInfo<SampledCase>& param) { return std::string (param.param.name); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST (SampledInstrumentFit);

// A recording's gain says nothing about how hard it was blown: the same take 6 dB down and 6 dB up is
// fitted to the same settings and tone, the output level taking the difference.
TEST (ToneFit, TheTakesGainMovesNeitherTheSettingsNorTheTone)
{
    const auto notes = fittingPhrase();
    const auto take = renderedBy (phraseEvents (notes, -1), phraseSeconds (notes), knownProfile());
    std::vector<fit::FitOutcome> outcomes;
    for (const float gainDb : {-6.0f, 6.0f})
    {
        std::vector<float> samples (take.samples.size());
        take.samples.copy (0, samples.size(), samples.data());
        for (auto& sample : samples)
            sample *= std::pow (10.0f, gainDb / 20.0f);
        const auto scaled = analysis::MonoRecording::fromSamples (std::move (samples), take.sampleRate);
        outcomes.push_back (fit::ToneFit::fit (scaled, {}));
        ASSERT_EQ (outcomes.back().error, "");
    }
    EXPECT_NEAR (outcomes[0].settings.breathCeiling, outcomes[1].settings.breathCeiling, 0.02f);
    EXPECT_EQ (outcomes[0].settings.attackKeyswitch, outcomes[1].settings.attackKeyswitch);
    ASSERT_TRUE (outcomes[0].after.toneDistance && outcomes[1].after.toneDistance);
    EXPECT_NEAR (*outcomes[0].after.toneDistance, *outcomes[1].after.toneDistance, 0.1);
}

// Held out by share: fitted on the first part only, scored on the rest, split between notes.
TEST (ToneFit, AHeldOutShareIsScoredOnNotesTheFitDidNotHear)
{
    const auto notes = fittingPhrase();
    const auto take = renderedBy (phraseEvents (notes, -1), phraseSeconds (notes), knownProfile());
    fit::FitRequest request;
    request.heldOutShare = 0.25;
    const auto outcome = fit::ToneFit::fit (take, request);
    ASSERT_EQ (outcome.error, "");
    ASSERT_TRUE (outcome.heldOut.has_value());
    // The phrase's notes sound from 0.2 s to about 16.1 s, one a second: the last quarter of that span
    // starts near 12.1 s, so the score begins in the gap before the note at 12.2 s; the fit hears twelve
    // notes and the score four.
    EXPECT_GT (outcome.heldOut->fromSeconds, 12.05);
    EXPECT_LT (outcome.heldOut->fromSeconds, 12.25);
    EXPECT_EQ (outcome.before.take.recordingNotes, 12);
    EXPECT_EQ (outcome.heldOut->before.take.recordingNotes, 4);
    ASSERT_TRUE (outcome.heldOut->before.toneDistance && outcome.heldOut->after.toneDistance);
    EXPECT_LT (*outcome.heldOut->after.toneDistance, *outcome.heldOut->before.toneDistance);

    for (const double share : {-0.1, 0.95})
    {
        request.heldOutShare = share;
        EXPECT_NE (fit::ToneFit::fit (take, request).error, "") << share;
    }

    // The last 2 % of the notes' span starts after the last note: nothing to score on. Refused, unless
    // the caller would rather have the take fitted whole (the menu's fit).
    request.heldOutShare = 0.02;
    const auto refused = fit::ToneFit::fit (take, request);
    EXPECT_NE (refused.error.find ("no notes to score"), std::string::npos) << refused.error;
    request.heldOutWhereItCan = true;
    const auto whole = fit::ToneFit::fit (take, request);
    ASSERT_EQ (whole.error, "");
    EXPECT_FALSE (whole.heldOut.has_value());
    EXPECT_EQ (whole.before.take.recordingNotes, 16);
}

TEST (ToneFit, CancelStopsAtOnce)
{
    const auto notes = fittingPhrase();
    const auto take = renderedBy (phraseEvents (notes, -1), phraseSeconds (notes), std::nullopt);
    // Cancelled at the first report from the first refit's render: nothing more is asked of the
    // caller, and the fit returns without an outcome.
    int callsAfterCancel = 0;
    bool cancelled = false;
    const auto outcome = fit::ToneFit::fit (take, {},
                                            [&] (const std::string& stage, float)
                                            {
                                                if (cancelled)
                                                    ++callsAfterCancel;
                                                cancelled = cancelled || stage == "fitting the tone";
                                                return !cancelled;
                                            });
    EXPECT_TRUE (cancelled);
    EXPECT_EQ (outcome.error, "cancelled");
    EXPECT_EQ (callsAfterCancel, 0);
}

TEST (ToneFit, RefusesATakeWithNothingToFitInOneLine)
{
    const auto silence = analysis::MonoRecording::fromSamples (std::vector<float> ((size_t) rate * 3, 0.0f), rate);
    const auto outcome = fit::ToneFit::fit (silence, {});
    EXPECT_NE (outcome.error, "");
    EXPECT_EQ (outcome.error.find ('\n'), std::string::npos);

    fit::FitRequest missing;
    missing.recording = juce::File ("/nonexistent/take.wav");
    const auto refused = fit::ToneFit::run (missing);
    EXPECT_NE (refused.error.find ("take.wav"), std::string::npos) << refused.error;
}
