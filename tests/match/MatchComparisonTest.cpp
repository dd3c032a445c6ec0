// The comparison's numbers on small analyses made by hand, against values worked out here
// independently: known offsets in pitch, level and spectrum, and notes paired by their overlap.

#include "match/MatchComparison.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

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

namespace
{
// A take whose every harmonic of 220 Hz reads -40 dB in every frame, with quiet breath noise.
RecordingAnalysis flatTake (const std::vector<AnalysedNote>& notes, double seconds)
{
    auto a = take (notes, seconds);
    a.sampleRate = 48000.0;
    for (auto& frame : a.frames)
    {
        frame.f0Hz = 220.0f;
        frame.harmonicDb.fill (-40.0f);
        frame.noiseDb.fill (-100.0f);
    }
    return a;
}

double decibels (double powerRatio)
{
    return 10.0 * std::log10 (powerRatio);
}

double rms (const std::vector<double>& values)
{
    double sum = 0.0;
    for (const double v : values)
        sum += v * v;
    return std::sqrt (sum / (double) values.size());
}
} // namespace

// Known offsets on a flat spectrum give figures worked out here by hand: each side is set to the power of
// the harmonics that count, so an offset on some harmonics moves the others the opposite way.
TEST (MatchComparisonTest, TheToneDistanceIsTheLevelDifferenceOfEachHeldHarmonicInDecibels)
{
    struct Case
    {
        const char* what;
        std::array<float, numHarmonics> offsetDb;
        int missingHarmonic = -1; // 0-based; the synth lacks it
        bool upperHarmonicsInNoise = false;
        std::optional<double> distance;
        std::array<std::optional<double>, 3> groups;
    };
    const auto offsets = [] (float low, float middle, float top)
    {
        std::array<float, numHarmonics> o{};
        for (int h = 0; h < numHarmonics; ++h)
            o[(size_t) h] = h < 6 ? low : h < 12 ? middle : top;
        return o;
    };
    // The top twelve 10 dB up: the synth's power is 12 + 12 * 10 of the recording's 24.
    const double topShift = decibels ((12.0 + 12.0 * 10.0) / 24.0);
    // The synth without harmonic 2: 23 of 24, and the missing one counts 40 dB.
    const double missingShift = decibels (23.0 / 24.0);
    // Harmonics 1-3 6 dB up and 4-6 as they were, and every harmonic above 6 lost in the noise.
    auto lowTilt = offsets (0.0f, 20.0f, -15.0f);
    for (int h = 0; h < 3; ++h)
        lowTilt[(size_t) h] = 6.0f;
    const double tiltShift = decibels ((3.0 * std::pow (10.0, 0.6) + 3.0) / 6.0);
    const double tilt = rms ({6.0 - tiltShift, 6.0 - tiltShift, 6.0 - tiltShift, -tiltShift, -tiltShift, -tiltShift});

    const Case cases[] = {
        {"the same tone 7 dB louder", offsets (7.0f, 7.0f, 7.0f), -1, false, 0.0, {0.0, 0.0, 0.0}},
        {"the top twelve too loud", offsets (0.0f, 0.0f, 10.0f), -1, false,
         rms ({topShift, 10.0 - topShift}), {topShift, topShift, 10.0 - topShift}},
        {"a harmonic missing", offsets (0.0f, 0.0f, 0.0f), 1, false,
         std::sqrt ((40.0 * 40.0 + 23.0 * missingShift * missingShift) / 24.0),
         {std::sqrt ((40.0 * 40.0 + 5.0 * missingShift * missingShift) / 6.0), -missingShift, -missingShift}},
        {"harmonics in the noise do not count", lowTilt, -1, true, tilt, {tilt, std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto recording = flatTake ({note (57, 0.0, 0.5)}, 0.5);
        if (c.upperHarmonicsInNoise)
            for (auto& frame : recording.frames)
                for (int b = 10; b < numNoiseBands; ++b) // from 1.7 kHz up: as loud as the harmonics
                    frame.noiseDb[(size_t) b] = 0.0f;
        auto synth = recording;
        for (auto& frame : synth.frames)
            for (int h = 0; h < numHarmonics; ++h)
                frame.harmonicDb[(size_t) h] =
                    h == c.missingHarmonic ? -120.0f : frame.harmonicDb[(size_t) h] + c.offsetDb[(size_t) h];

        const auto result = match::MatchComparison::compare (recording, synth);
        const auto alone = match::MatchComparison::toneDistance (recording, synth);
        for (const auto* tone : {&result.take.tone, &result.notes[0].tone, &alone})
        {
            ASSERT_TRUE (tone->distanceDb.has_value());
            EXPECT_NEAR (*tone->distanceDb, *c.distance, 1e-3);
            for (size_t g = 0; g < 3; ++g)
            {
                ASSERT_EQ (tone->groupDb[g].has_value(), c.groups[g].has_value()) << "group " << g;
                if (c.groups[g])
                {
                    EXPECT_NEAR (*tone->groupDb[g], std::abs (*c.groups[g]), 1e-3) << "group " << g;
                }
            }
        }
        EXPECT_EQ (alone.frames, (int) recording.frames.size());
    }
}

// Every frame weighs the same, whatever note it lies on; the noise figure is the root mean square of the
// bands' mean differences.
TEST (MatchComparisonTest, TheToneDistanceWeighsFramesEquallyAndTellsTheNoiseApart)
{
    // A tenth of a second with harmonic 1 6 dB up, then three tenths the same as the take.
    const auto recording = flatTake ({note (57, 0.0, 0.1), note (57, 0.1, 0.4)}, 0.4);
    auto synth = recording;
    for (auto& frame : synth.frames)
    {
        if (frame.noteIndex == 0)
            frame.harmonicDb[0] += 6.0f;
        for (int b = 0; b < numNoiseBands; ++b)
            frame.noiseDb[(size_t) b] += b % 2 == 0 ? 3.0f : -1.0f;
    }
    const double shift = decibels ((std::pow (10.0, 0.6) + 23.0) / 24.0);
    const double firstNote = std::sqrt ((std::pow (6.0 - shift, 2.0) + 23.0 * shift * shift) / 24.0);

    const auto result = match::MatchComparison::compare (recording, synth);
    EXPECT_NEAR (*result.notes[0].tone.distanceDb, firstNote, 1e-3);
    EXPECT_NEAR (*result.notes[1].tone.distanceDb, 0.0, 1e-6);
    EXPECT_NEAR (*result.take.tone.distanceDb, firstNote * 10.0 / 40.0, 1e-3);
    // Nine bands 3 dB up, eight 1 dB down.
    EXPECT_NEAR (*result.take.tone.noiseDifferenceDb, std::sqrt ((9.0 * 9.0 + 8.0) / 17.0), 1e-4);
}
