// The report: its JSON reads back with every number where the layout says, the same match gives the same
// bytes, the long-term spectrum reads a sine at its power, and the pictures are drawn without a display.

#include "match/MatchReport.h"
#include "spectrum/Palette.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace analysis;

// The length is cut down to whole samples, and each phase is computed from its index rather than
// accumulated, so rounding does not build up over a long tone.
std::vector<float> sine (double hz, float amplitude, double rate, double seconds)
{
    std::vector<float> out ((size_t) (rate * seconds));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] =
            amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * (double) i / rate);
    return out;
}

RecordingAnalysis oneNote (float harmonicOffsetDb)
{
    RecordingAnalysis a;
    a.sampleRate = 48000.0;
    a.durationSeconds = 1.0;
    a.a4Hz = 441.0;
    AnalysedNote n;
    n.midiNote = 69;
    n.startSeconds = 0.1;
    n.endSeconds = 0.9;
    a.notes.push_back (n);
    for (int i = 0; i < 100; ++i)
    {
        a.pitch.push_back ({i * hopSeconds, 441.0f, 1.0f, -20.0f});
        if (i >= 10 && i < 90)
        {
            HarmonicFrame f;
            f.seconds = i * hopSeconds;
            f.noteIndex = 0;
            f.f0Hz = 441.0f;
            for (int h = 0; h < numHarmonics; ++h)
                f.harmonicDb[(size_t) h] = -20.0f - 2.0f * (float) h + (h == 6 ? harmonicOffsetDb : 0.0f);
            f.noiseDb.fill (-120.0f);
            f.centroidHz = 1500.0f;
            a.frames.push_back (f);
        }
    }
    return a;
}

class MatchReportTest : public ::testing::Test
{
protected:
    analysis::MonoSamples recordingSamples{sine (441.0, 0.1f, 48000.0, 1.0)};
    analysis::MonoSamples synthSamples{sine (441.0, 0.05f, 48000.0, 1.0)};
    RecordingAnalysis recording = oneNote (0.0f), synth = oneNote (-4.0f);
    match::Comparison comparison = match::MatchComparison::compare (recording, synth);
    match::ReportInputs inputs{{recordingSamples, 48000.0, recording},
                               {synthSamples, 48000.0, synth},
                               comparison,
                               "take \"one\".wav",
                               2.5,
                               441.0f,
                               true};
};
} // namespace

TEST_F (MatchReportTest, JsonHoldsEveryNumberWhereTheLayoutSays)
{
    const auto text = match::MatchReport::json (inputs);
    EXPECT_EQ (text, match::MatchReport::json (inputs));
    const auto parsed = juce::JSON::parse (juce::String (text));
    ASSERT_TRUE (parsed.isObject());
    EXPECT_EQ ((int) parsed["formatVersion"], match::MatchReport::formatVersion);
    EXPECT_EQ (parsed["recording"]["file"].toString(), "take \"one\".wav");
    EXPECT_DOUBLE_EQ ((double) parsed["recording"]["fromSeconds"], 2.5);
    EXPECT_EQ (parsed["synth"]["performance"].toString(), "transcribed");

    const auto& whole = parsed["take"];
    ASSERT_EQ (whole["harmonicDb"].size(), numHarmonics);
    EXPECT_NEAR ((double) whole["harmonicDb"][6], -4.0, 1e-4);
    EXPECT_NEAR ((double) whole["harmonicDb"][5], 0.0, 1e-4);
    EXPECT_EQ ((int) whole["mostDifferentHarmonics"][0], 7); // counted from 1
    EXPECT_TRUE (whole["vibratoRateHz"].isVoid());           // null: no vibrato on either side
    ASSERT_EQ (whole["noiseDb"].size(), numNoiseBands);

    ASSERT_EQ (parsed["notes"].size(), 1);
    const auto& note = parsed["notes"][0];
    EXPECT_EQ ((int) note["midiNote"], 69);
    EXPECT_NEAR ((double) note["recordingHarmonicDb"][6], -32.0, 1e-4);
    EXPECT_NEAR ((double) note["synthHarmonicDb"][6], -36.0, 1e-4);

    // Harmonic 7 is 4 dB down on a spectrum falling 2 dB a harmonic, so it alone differs by about 4 dB
    // and all the others by the small shift of the frame's level: the tone figures follow that.
    EXPECT_NEAR ((double) whole["toneDistanceDb"], comparison.take.tone.distanceDb.value_or (-1.0), 1e-4);
    ASSERT_EQ (whole["toneDistanceGroupsDb"].size(), 3);
    EXPECT_NEAR ((double) whole["toneDistanceGroupsDb"][1], std::sqrt (16.0 / 6.0), 0.1);
    EXPECT_LT ((double) whole["toneDistanceGroupsDb"][0], 0.5);
    EXPECT_TRUE (whole["noiseToHarmonicDifferenceDb"].isVoid()); // no noise reading on either side
    EXPECT_NEAR ((double) note["toneDistanceDb"], (double) whole["toneDistanceDb"], 1e-4);

    // One name per figure: the summary says what each number is and never calls two things alike.
    const auto summary = match::MatchReport::summary (inputs);
    EXPECT_NE (summary.find ("7 (-4.0 dB)"), std::string::npos) << summary;
    for (const char* name : {"tone distance:", "noise-to-harmonic difference", "level-matched 0.", "relative 0.",
                             "95 %", "notes heard/played 1/1"})
        EXPECT_NE (summary.find (name), std::string::npos) << name << "\n" << summary;
    EXPECT_EQ (summary.find ("overall distance"), std::string::npos) << summary;
}

TEST_F (MatchReportTest, TheLongTermSpectrumReadsASineAtItsPower)
{
    // 1500 Hz at 48 kHz falls between bins; the peak bin of the Hann window still reads within 1.5 dB.
    for (const double hz : {750.0, 1500.0 + 48000.0 / 16384.0 / 2.0})
    {
        SCOPED_TRACE (hz);
        const auto spectrum = match::MatchPictures::longTermSpectrum (analysis::MonoSamples (sine (hz, 0.25f, 48000.0, 2.0)));
        const auto peak = std::max_element (spectrum.begin(), spectrum.end());
        EXPECT_NEAR ((double) (peak - spectrum.begin()) * 48000.0 / 16384.0, hz, 48000.0 / 16384.0);
        EXPECT_NEAR (10.0 * std::log10 (*peak), 20.0 * std::log10 (0.25), 1.5);
    }
}

TEST_F (MatchReportTest, PagesAndPicturesAreDrawnWithoutADisplay)
{
    const auto spectra = match::MatchPictures::longTermSpectra (inputs.recording, inputs.synth);
    ASSERT_EQ (spectra.getWidth(), 920);
    // The synth's curve peaks at 441 Hz, 6 dB under the recording's: the outline colour is there.
    const auto plotLeft = 34.0, plotWidth = 920.0 - 68.0;
    // The frequency axis is logarithmic from 60 to 6000 Hz: 441 Hz lies 0.433 of the way along 852
    // pixels, so x is 403.
    const int x = (int) (plotLeft + plotWidth * std::log (441.0 / 60.0) / std::log (100.0));
    bool synthDrawn = false, recordingDrawn = false;
    // Neighbouring columns are searched too, since the peak's drawn position can differ by a pixel
    // or so, and only an exact colour match counts.
    for (int dx = -2; dx <= 2; ++dx)
        for (int y = 0; y < spectra.getHeight(); ++y)
        {
            const auto pixel = spectra.getPixelAt (x + dx, y).getARGB();
            synthDrawn |= pixel == palette::accentColour;
            recordingDrawn |= pixel == palette::referenceColour;
        }
    EXPECT_TRUE (synthDrawn);
    EXPECT_TRUE (recordingDrawn);

    const auto page = match::MatchReport::html (inputs);
    EXPECT_EQ (page, match::MatchReport::html (inputs));
    size_t images = 0;
    // Each search resumes one character past the last hit, so every embedded image is counted
    // once.
    for (auto at = page.find ("data:image/png;base64,"); at != std::string::npos;
         at = page.find ("data:image/png;base64,", at + 1))
        ++images;
    EXPECT_EQ (images, 5u);
    EXPECT_NE (page.find ("take &quot;one&quot;.wav"), std::string::npos);
    EXPECT_EQ (page.find ("http"), std::string::npos); // nothing fetched from elsewhere
}
