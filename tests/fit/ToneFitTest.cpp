#include "fit/ToneFit.h"
#include "fit/ToneFitSolver.h"
#include "match/PerformanceRenderer.h"
#include "match/StandardMidiFileWriter.h"
#include "processor/TolvoProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

namespace
{
using ReedBoreVoiceTables::numBreakpoints;
using ReedBoreVoiceTables::numLowHarmonics;

constexpr double rate = 48000.0;
constexpr double pi = 3.14159265358979;

TimedMidiEvent message (double seconds, int status, int data1, int data2)
{
    return {seconds, {(std::uint8_t) status, (std::uint8_t) data1, (std::uint8_t) data2}, 3};
}

struct PlayedNote
{
    int midiNote;
    int breath; // the mod wheel, 0..127
};

// A phrase of held notes, each 0.9 s with a 0.1 s breath between, at its own breath: played by the
// instrument, short attack and no vibrato, or by a General MIDI instrument.
std::vector<TimedMidiEvent> phraseEvents (const std::vector<PlayedNote>& notes, int program)
{
    std::vector<TimedMidiEvent> events{message (0.0, 0xb0, 11, 127), message (0.0, 0x90, 26, 127),
                                       message (0.0, 0x90, 29, 127)};
    if (program >= 0)
        events = {TimedMidiEvent{0.0, {(std::uint8_t) 0xc0, (std::uint8_t) program, 0}, 2},
                  message (0.0, 0xb0, 7, 127)};
    double t = 0.2;
    for (const auto& note : notes)
    {
        events.push_back (message (t - 0.05, 0xb0, 1, note.breath));
        if (program >= 0)
            events.push_back (message (t - 0.05, 0xb0, 11, note.breath)); // the sampled instrument's swell
        events.push_back (message (t, 0x90, note.midiNote, program >= 0 ? note.breath : 100));
        events.push_back (message (t + 0.9, 0x80, note.midiNote, 0));
        t += 1.0;
    }
    return events;
}

double phraseSeconds (const std::vector<PlayedNote>& notes)
{
    return 0.2 + (double) notes.size() + 0.5;
}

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

analysis::MonoRecording renderedBy (const std::vector<TimedMidiEvent>& events, double seconds,
                                    const std::optional<ToneProfile>& profile)
{
    PerformanceRenderer::Request request;
    request.events = &events;
    request.sampleRate = rate;
    request.seconds = seconds;
    request.configure = [&] (TolvoProcessor& processor) { processor.setToneProfile (profile); };
    std::string error;
    auto samples = PerformanceRenderer::render (request, error);
    EXPECT_TRUE (samples.has_value()) << error;
    return analysis::MonoRecording::fromSamples (samples ? std::move (*samples) : std::vector<float>{}, rate);
}

// The General MIDI instrument `program` playing the notes, through fluidsynth and its sound font.
std::optional<analysis::MonoRecording> sampled (const std::vector<PlayedNote>& notes, int program)
{
    const auto folder = juce::File::createTempFile ("tolvo-fit");
    folder.createDirectory();
    const auto midiFile = folder.getChildFile ("phrase.mid");
    const auto wavFile = folder.getChildFile ("phrase.wav");
    const auto bytes = StandardMidiFileWriter::write (phraseEvents (notes, program), 440.0f);
    midiFile.replaceWithData (bytes.data(), bytes.size());
    const auto command = "fluidsynth -ni -g 0.6 -R 0 -C 0 -F '" + wavFile.getFullPathName().toStdString() +
                         "' -r 48000 /usr/share/sounds/sf2/FluidR3_GM.sf2 '" +
                         midiFile.getFullPathName().toStdString() + "' > /dev/null 2>&1";
    if (std::system (command.c_str()) != 0)
        return std::nullopt;
    std::string error;
    auto recording = analysis::MonoRecording::read (wavFile, {}, error);
    folder.deleteRecursively();
    return recording;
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
    return fit::ToneFit::fit (take, request);
}

// D4 at 446 Hz is 297.7 Hz: the 200 and 238 Hz breakpoints are never read.
constexpr int firstHeard = 2;

TEST (ToneFit, FittingARenderOfAKnownProfileHalvesTheSpectralError)
{
    const auto outcome = fitToKnownProfile();
    ASSERT_EQ (outcome.error, "");
    for (int i = 0; i < firstHeard; ++i)
    {
        EXPECT_EQ (outcome.tone.envelopeOffsetDb[(size_t) i], 0.0f);
        EXPECT_EQ (outcome.tone.dynamicsSlopeOffsetDb[(size_t) i], 0.0f);
    }
    ASSERT_TRUE (outcome.before.take.relativeSpectralError && outcome.after.take.relativeSpectralError);
    EXPECT_LE (*outcome.after.take.relativeSpectralError, 0.5 * *outcome.before.take.relativeSpectralError);
}

// Each offset within 0.5 dB of the profile the take was rendered with, though the fit plays the take's
// transcription, not its events. Measured: envelope within 0.33 dB (the 283 Hz breakpoint, read by one
// note's fundamental alone), slope within 0.41 dB (6.4 kHz), the six low harmonics within 0.24 dB.
TEST (ToneFit, RecoversEachOffsetOfAKnownProfileWithinHalfADecibel)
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
    int program; // General MIDI, from 0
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

TEST_P (SampledInstrumentFit, HalvesTheSpectralErrorOnTheFittedAndAnUnseenPhrase)
{
    const auto fitting = sampled (fittingPhrase(), GetParam().program);
    const auto unseen = sampled (heldOutPhrase(), GetParam().program);
    ASSERT_TRUE (fitting && unseen) << "fluidsynth did not render the phrase";
    const auto outcome = fit::ToneFit::fit (*fitting, {});
    ASSERT_EQ (outcome.error, "");
    // What the fit found is a profile the instrument takes: every setting within its control's range.
    juce::String refusal;
    TolvoProcessor processor;
    EXPECT_TRUE (processor.setToneProfile (outcome.tone, &refusal)) << refusal;

    std::string error;
    const auto unseenBefore = fit::ToneFit::measure (*unseen, ToneProfile{}, error);
    const auto unseenAfter = fit::ToneFit::measure (*unseen, outcome.tone, error);
    ASSERT_TRUE (unseenBefore && unseenAfter) << error;
    const auto relative = [] (const fit::FitFigures& f) { return f.take.relativeSpectralError.value_or (1e9); };
    const auto shape = [] (const fit::FitFigures& f) { return f.shapeError.value_or (1e9); };
    std::printf ("%s: fitted phrase %.3f -> %.3f (shape %.3f -> %.3f), unseen phrase %.3f -> %.3f (shape %.3f -> %.3f)\n",
                 GetParam().name, relative (outcome.before), relative (outcome.after), shape (outcome.before),
                 shape (outcome.after), relative (*unseenBefore), relative (*unseenAfter), shape (*unseenBefore),
                 shape (*unseenAfter));
    EXPECT_LE (relative (outcome.after), 0.5 * relative (outcome.before));
    EXPECT_LE (relative (*unseenAfter), 0.5 * relative (*unseenBefore));
}

INSTANTIATE_TEST_SUITE_P (GeneralMidi, SampledInstrumentFit,
                          testing::Values (SampledCase{"clarinet", 71}, SampledCase{"oboe", 68},
                                           SampledCase{"sopranoSax", 64}),
                          [] (const testing::TestParamInfo<SampledCase>& param) { return std::string (param.param.name); });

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
