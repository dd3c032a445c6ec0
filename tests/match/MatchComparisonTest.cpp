// The comparison's numbers on small analyses made by hand, against values worked out here
// independently: known offsets in pitch, level and spectrum, and notes paired by their overlap.

#include "match/MatchComparison.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace analysis;

AnalysedNote note (int midiNote, double start, double end)
{
    AnalysedNote n;
    n.midiNote = midiNote;
    n.startSeconds = start;
    n.endSeconds = end;
    return n;
}

// A take with one frame every hop over [0, seconds): a pitch everywhere, a harmonic frame on each note.
RecordingAnalysis take (const std::vector<AnalysedNote>& notes, double seconds)
{
    RecordingAnalysis a;
    a.notes = notes;
    a.durationSeconds = seconds;
    for (int i = 0; i * hopSeconds < seconds; ++i)
    {
        const double t = i * hopSeconds;
        a.pitch.push_back ({t, 440.0f, 1.0f, -20.0f});
        for (size_t n = 0; n < notes.size(); ++n)
            if (t >= notes[n].startSeconds && t < notes[n].endSeconds)
            {
                HarmonicFrame frame;
                frame.seconds = t;
                frame.noteIndex = (int) n;
                frame.f0Hz = 440.0f;
                for (int h = 0; h < numHarmonics; ++h)
                    frame.harmonicDb[(size_t) h] = -20.0f - 3.0f * (float) h;
                frame.noiseDb.fill (-30.0f);
                frame.centroidHz = 1000.0f;
                a.frames.push_back (frame);
            }
    }
    return a;
}
} // namespace

TEST (MatchComparisonTest, AnEqualOffsetOnEveryHarmonicReadsTheSameEverywhere)
{
    const auto recording = take ({note (69, 0.0, 0.5), note (71, 0.5, 1.0)}, 1.0);
    auto synth = recording;
    for (auto& frame : synth.frames)
    {
        for (auto& level : frame.harmonicDb)
            level += 3.0f;
        for (auto& noise : frame.noiseDb)
            noise -= 2.0f;
        frame.centroidHz = 1100.0f;
    }

    const auto result = match::MatchComparison::compare (recording, synth);
    // Every amplitude is 10^(3/20) times the recording's, so each term of the error is (10^(3/20) - 1)^2
    // times the recording's power, whatever the levels.
    const double expectedError = std::pow (std::pow (10.0, 3.0 / 20.0) - 1.0, 2.0);
    ASSERT_EQ (result.notes.size(), 2u);
    for (const auto* scope :
         {&result.notes[0].harmonicDb, &result.notes[1].harmonicDb, &result.take.harmonicDb})
        for (const auto& difference : *scope)
        {
            ASSERT_TRUE (difference.has_value());
            EXPECT_NEAR (*difference, 3.0, 1e-5);
        }
    EXPECT_NEAR (*result.take.relativeSpectralError, expectedError, 1e-9);
    EXPECT_NEAR (*result.notes[1].relativeSpectralError, expectedError, 1e-9);
    EXPECT_NEAR (*result.take.centroidRatio, 1.1, 1e-9);
    for (const auto& band : result.take.noiseDb)
        EXPECT_NEAR (*band, -2.0, 1e-5);
    EXPECT_NEAR (*result.notes[0].recordingHarmonicDb[4], -32.0, 1e-5);
    EXPECT_NEAR (*result.notes[0].synthHarmonicDb[4], -29.0, 1e-5);
    // Pitch and level are the same on both sides.
    EXPECT_NEAR (*result.take.pitchMedianCents, 0.0, 1e-9);
    EXPECT_NEAR (*result.take.loudnessDb, 0.0, 1e-9);
}

// A synth that plays the same tone 12 dB louder than the take was recorded: as recorded the error counts
// the gain, at the take's level there is none.
TEST (MatchComparisonTest, TheLevelMatchedErrorIgnoresTheRecordingsGain)
{
    const auto recording = take ({note (69, 0.0, 1.0)}, 1.0);
    auto synth = recording;
    for (auto& frame : synth.pitch)
        frame.levelDb += 12.0f;
    for (auto& frame : synth.frames)
        for (auto& level : frame.harmonicDb)
            level += 12.0f;

    const auto result = match::MatchComparison::compare (recording, synth);
    EXPECT_NEAR (*result.take.levelOffsetDb, 12.0, 1e-4);
    EXPECT_NEAR (*result.take.relativeSpectralError, std::pow (std::pow (10.0, 12.0 / 20.0) - 1.0, 2.0), 1e-6);
    EXPECT_NEAR (*result.take.levelMatchedSpectralError, 0.0, 1e-9);
    EXPECT_NEAR (*result.notes[0].levelMatchedSpectralError, 0.0, 1e-9);
}

TEST (MatchComparisonTest, AHarmonicTheSynthLacksIsAllError)
{
    const auto recording = take ({note (69, 0.0, 0.3)}, 0.3);
    auto synth = recording;
    for (auto& frame : synth.frames)
        frame.harmonicDb[0] = -120.0f; // the fundamental missing
    const auto result = match::MatchComparison::compare (recording, synth);

    double fundamental = 0.0, all = 0.0;
    for (int h = 0; h < numHarmonics; ++h)
        all += std::pow (10.0, 2.0 * (-20.0 - 3.0 * h) / 20.0);
    fundamental = std::pow (10.0, 2.0 * -20.0 / 20.0);
    EXPECT_NEAR (*result.take.relativeSpectralError, fundamental / all, 1e-9);
    EXPECT_FALSE (result.take.harmonicDb[0].has_value());
    EXPECT_NEAR (*result.take.harmonicDb[1], 0.0, 1e-9);
}

TEST (MatchComparisonTest, PitchAndLoudnessErrorsAreTheirMedianPercentileAndMean)
{
    // 20 frames on one note. The synth is off by 1, 2, ..., 20 cents (in a shuffled order) and its level
    // by 6 dB plus 0, +1, -1, +2, -2, ... .
    const auto recording = take ({note (69, 0.0, 0.2)}, 0.2);
    auto synth = recording;
    const int cents[] = {7, 3, 20, 1, 15, 9, 12, 2, 18, 5, 11, 4, 16, 8, 19, 6, 14, 10, 17, 13};
    const double wobble[] = {0, 1, -1, 2, -2, 0, 1, -1, 2, -2, 0, 1, -1, 2, -2, 0, 1, -1, 2, -2};
    for (size_t i = 0; i < synth.pitch.size(); ++i)
    {
        synth.pitch[i].f0Hz = (float) (440.0 * std::pow (2.0, (i % 2 == 0 ? 1 : -1) * cents[i] / 1200.0));
        synth.pitch[i].levelDb = (float) (-20.0 + 6.0 + wobble[i]);
    }
    const auto result = match::MatchComparison::compare (recording, synth);
    const auto& n = result.notes[0];
    // Signed, the differences sort to -13, -10, -9, -8, -6, -5, -4, -3, -2, -1, 7, 11, ...: the nearest-rank
    // median is the 10th, -1 cent. Their sizes are 1..20 cents, of which the 19th is the 95th percentile.
    EXPECT_NEAR (*n.pitchMedianCents, -1.0, 0.01);
    EXPECT_NEAR (*n.pitch95Cents, 19.0, 0.01);
    EXPECT_NEAR (*result.take.pitch95Cents, 19.0, 0.01);
    // The median difference is the recording's own gain against the synth; around it the wobble's
    // mean size is (0 + 1 + 1 + 2 + 2) / 5.
    EXPECT_NEAR (*result.take.levelOffsetDb, 6.0, 1e-4);
    EXPECT_NEAR (*n.loudnessDb, 1.2, 1e-4);
}

TEST (MatchComparisonTest, NotesPairByOverlapAndCompareVibratoAndAttack)
{
    auto first = note (60, 0.0, 1.0), second = note (62, 1.0, 2.0), lonely = note (64, 3.0, 3.5);
    first.hasVibrato = true, first.vibratoRateHz = 5.0f, first.vibratoDepthCents = 20.0f;
    first.attackSeconds = 0.10f, second.attackSeconds = 0.30f;
    const auto recording = take ({first, second, lonely}, 4.0);

    // The synth plays a little late, with an extra short note that overlaps the first one less, and
    // nothing where the lonely note was.
    auto late = note (60, 0.04, 1.04), extra = note (67, 0.9, 1.02), secondLate = note (62, 1.04, 2.04);
    late.hasVibrato = true, late.vibratoRateHz = 4.2f, late.vibratoDepthCents = 15.0f;
    late.attackSeconds = 0.25f, secondLate.attackSeconds = 0.20f;
    auto synth = take ({late, extra, secondLate}, 4.0);

    const auto result = match::MatchComparison::compare (recording, synth);
    ASSERT_EQ (result.notes.size(), 3u);
    EXPECT_EQ (result.notes[0].synthIndex, 0);
    EXPECT_EQ (result.notes[1].synthIndex, 2);
    EXPECT_EQ (result.notes[2].synthIndex, -1);
    EXPECT_EQ (result.take.pairedNotes, 2);
    EXPECT_NEAR (*result.notes[0].vibratoRateHz, -0.8, 1e-6);
    EXPECT_NEAR (*result.notes[0].vibratoDepthCents, -5.0, 1e-6);
    EXPECT_FALSE (result.notes[1].vibratoRateHz.has_value()); // neither has vibrato
    EXPECT_NEAR (*result.notes[0].attackSeconds, 0.15, 1e-6);
    EXPECT_NEAR (*result.notes[1].attackSeconds, -0.10, 1e-6);
    EXPECT_NEAR (*result.take.attackSeconds, 0.125, 1e-6);
    EXPECT_FALSE (result.notes[2].attackSeconds.has_value());

    // The harmonics that differ most, largest first.
    match::TakeComparison differences;
    differences.harmonicDb[3] = -7.0, differences.harmonicDb[0] = 2.0, differences.harmonicDb[9] = 9.0;
    EXPECT_EQ (match::MatchComparison::mostDifferentHarmonics (differences, 2), (std::vector<int>{9, 3}));
}
