#include "FactoryInstrumentPhrases.h"
#include "analysis/RecordingAnalyser.h"
#include "fit/ToneFit.h"
#include "match/PerformanceRenderer.h"
#include "processor/InstrumentFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
using factoryinstruments::Source;

bool canPlaySampled()
{
#ifdef _WIN32
    return false; // Wine has no fluidsynth: the phrases are played on Linux only
#else
    return juce::File ("/usr/bin/fluidsynth").existsAsFile() && juce::File (factoryinstruments::soundFont).existsAsFile();
#endif
}

juce::File fileOf (const Source& source)
{
    return juce::File (TOLVO_INSTRUMENTS_DIR).getChildFile (juce::String (source.stem) + InstrumentFile::extension);
}

std::optional<double> figure (const Instrument& instrument, const std::string& name, const std::string& span)
{
    for (const auto& f : instrument.figures)
        if (f.name == name && f.span == span)
            return f.value;
    return std::nullopt;
}

// The median over a take's steady frames of how far harmonics 7, 9 and 11 stand above 8, 10 and 12.
std::optional<double> oddOverEvenDb (const analysis::RecordingAnalysis& heard)
{
    std::vector<double> balances;
    for (const auto& frame : heard.frames)
    {
        if (frame.noteIndex < 0 || frame.f0Hz <= 0.0f)
            continue;
        double odd = 0.0, even = 0.0;
        bool present = true;
        for (int h = 7; h <= 12; ++h)
        {
            const float db = frame.harmonicDb[(size_t) h - 1];
            present = present && db > -100.0f;
            (h % 2 == 1 ? odd : even) += db / 3.0;
        }
        if (present)
            balances.push_back (odd - even);
    }
    if (balances.size() < 20)
        return std::nullopt;
    std::nth_element (balances.begin(), balances.begin() + (long) balances.size() / 2, balances.end());
    return balances[balances.size() / 2];
}

class FactoryInstrumentBalance : public testing::Test
{
protected:
    void SetUp() override
    {
#ifdef _WIN32
        // The committed files are read from the source tree by its Linux path; the program's own copies
        // (built into it) are what the Windows tests load.
        GTEST_SKIP() << "reads the source tree's instruments and plays fluidsynth: Linux only";
#endif
    }
};

class FactoryInstrument : public FactoryInstrumentBalance, public testing::WithParamInterface<Source>
{
};
} // namespace

// Each committed instrument still loads, says what it is (its name, range and source as the fitting
// table gives them, at A4 440 Hz, with a tone that follows the register), and sounds as close to its
// sampled source on the phrases held out of its fit as its file records: the sound font played again
// now, the instrument rendered now.
TEST_P (FactoryInstrument, LoadsAndSoundsWithinItsRecordedFigures)
{
    const auto& source = GetParam();
    juce::String reason;
    const auto instrument = InstrumentFile::read (fileOf (source), &reason);
    ASSERT_TRUE (instrument.has_value()) << reason;
    EXPECT_EQ (instrument->name, source.name);
    EXPECT_EQ (instrument->lowestNote, source.lowestNote);
    EXPECT_EQ (instrument->highestNote, source.highestNote);
    EXPECT_NE (instrument->fittedFrom.find (source.sampled), std::string::npos) << instrument->fittedFrom;
    EXPECT_EQ (instrument->a4Hz, 440.0f);
    ASSERT_TRUE (instrument->profile.has_value());
    EXPECT_GE (instrument->profile->anchors.size(), 2u);

    if (!canPlaySampled())
        GTEST_SKIP() << "needs Debian's fluidsynth and fluid-soundfont-gm (scripts/setup.sh installs them)";
    for (int r = 0; r < (int) factoryinstruments::registers.size(); ++r)
    {
        const std::string span = factoryinstruments::registers[(size_t) r];
        SCOPED_TRACE (span);
        std::string error;
        const auto phrase = factoryinstruments::played (factoryinstruments::heldOutPhrase (source, r), source, error);
        ASSERT_TRUE (phrase.has_value()) << error;
        const auto figures = fit::ToneFit::measure (*phrase, *instrument->playedProfile(), error);
        ASSERT_TRUE (figures && figures->toneDistance) << error;
        const auto recorded = figure (*instrument, "toneDistance", span);
        const auto asItWas = figure (*instrument, "toneDistanceAsItWas", span);
        ASSERT_TRUE (recorded && asItWas);
        // The same renders give the same figure; the margin is for another compiler's rounding.
        EXPECT_LE (*figures->toneDistance, *recorded + 0.25);
        EXPECT_LT (*figures->toneDistance, *asItWas);
    }
}

INSTANTIATE_TEST_SUITE_P (Fitted, FactoryInstrument, testing::ValuesIn (factoryinstruments::sources),
                          [] (const testing::TestParamInfo<Source>& param)
                          {
                              std::string name;
                              for (const char c : std::string (param.param.stem))
                                  if (c != '-')
                                      name += c;
                              return name;
                          });

// A clarinet's low notes hold their even harmonics far under the odd ones well above the sixth: the
// fitted instrument's harmonics 7 to 12 keep the sampled clarinet's balance within 3 dB on the low
// phrase it was not fitted on, where the voice's own tone has none.
TEST_F (FactoryInstrumentBalance, TheClarinetsLowNotesKeepTheSamplesOddEvenBalanceAboveTheSixthHarmonic)
{
    if (!canPlaySampled())
        GTEST_SKIP() << "needs Debian's fluidsynth and fluid-soundfont-gm (scripts/setup.sh installs them)";
    const auto& source = factoryinstruments::sources[0];
    ASSERT_STREQ (source.stem, "clarinet");
    juce::String reason;
    const auto instrument = InstrumentFile::read (fileOf (source), &reason);
    ASSERT_TRUE (instrument.has_value()) << reason;
    const auto notes = factoryinstruments::heldOutPhrase (source, 0);
    std::string error;
    const auto sampled = factoryinstruments::played (notes, source, error);
    ASSERT_TRUE (sampled.has_value()) << error;

    // The instrument plays the phrase's own notes and levels (velocity and expression).
    const auto events = factoryinstruments::eventsOf (notes, source.program);
    PerformanceRenderer::Request request;
    request.events = &events;
    request.a4Hz = instrument->a4Hz;
    request.sampleRate = sampled->sampleRate;
    request.seconds = sampled->durationSeconds();
    const auto played = *instrument->playedProfile();
    request.configure = [&] (EngineSetup& setup) { fit::ToneFit::apply (setup, played, {}); };
    auto samples = PerformanceRenderer::render (request, error);
    ASSERT_TRUE (samples.has_value()) << error;
    const auto synth = analysis::MonoRecording::fromSamples (std::move (*samples), PerformanceRenderer::renderRate (sampled->sampleRate));

    const auto sampleBalance = oddOverEvenDb (analysis::RecordingAnalyser::analyse (*sampled));
    const auto synthBalance = oddOverEvenDb (analysis::RecordingAnalyser::analyse (synth));
    ASSERT_TRUE (sampleBalance && synthBalance);
    std::printf ("clarinet low: odd over even in h7-12 %.1f dB sampled, %.1f dB fitted\n", *sampleBalance, *synthBalance);
    EXPECT_GT (*sampleBalance, 6.0); // the sample's own, or this test shows nothing
    EXPECT_NEAR (*synthBalance, *sampleBalance, 3.0);
}
