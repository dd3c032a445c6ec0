// The fast voice against the reference voice, and its instruction-set paths against each other.
//
// The pitch and phase path (every control signal, the fundamental's phase, the random stream, the noise
// filters' state) must match the reference bit for bit: an ulp of frequency would become a phase drift
// that grows with time. The levels may differ within single-precision rounding: every output sample
// stays within 1e-6 of the reference over a minute of scripted playing. Every path renders the same bits.
#include "ReferenceVoice.h"
#include "voice/ReedBoreVoice.h"
#include "voice/VoiceKernels.h"

#include "ScriptRandom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace
{
using Score = ScriptRandom;

// The articulations the processor sets ("Swell", "Soft", "Short"; trills a semitone and a whole tone up,
// continuous and once; vibrato off) and values at the clamps.
ArticulationSettings articulation (int which)
{
    // Starts from the defaults and overrides a few fields, so nothing carries over from the
    // articulation before. play() draws 0 to 7 here: 1 to 6 have a case of their own, while 0 and
    // 7 both give the plain defaults.
    ArticulationSettings s;
    switch (which)
    {
        case 1:
            s.attackMs = 120.0f;
            s.attackCurve = 0.0f;
            s.scoopCents = 20.0f;
            s.scoopMs = 300.0f;
            s.attackNoise = 0.4f;
            s.releaseMs = 180.0f;
            break;
        case 2:
            s.attackMs = 15.0f;
            s.attackCurve = 0.6f;
            s.scoopCents = 0.0f;
            s.attackNoise = 1.0f;
            s.releaseMs = 60.0f;
            s.glideMs = 12.0f;
            break;
        case 3:
            s.trillSemitones = 1.0f;
            s.vibRateHz = 6.1f;
            break;
        case 4:
            s.trillSemitones = 2.0f;
            s.trillRepeats = 1;
            break;
        case 5:
            s.trillSemitones = 2.0f;
            s.attackMs = 40.0f;
            s.trillLevelFloor = 2.0f;
            s.trillBrightDb = 20.0f;
            break;
        case 6:
            // Zero times and shares outside their range: both voices have to limit them in the
            // same way, or the exactly compared envelope and clocks part at once.
            s.attackMs = 0.0f;
            s.releaseMs = 0.0f;
            s.glideMs = 0.0f;
            s.attackCurve = -3.0f;
            s.legatoDip = 1.5f;
            s.vibIrregularity = 2.0f;
            s.partialJitter = -1.0f;
            s.a4Hz = 421.5f;
            s.outputGain = 0.5f;
            break;
        default:
            break;
    }
    return s;
}

// What a render leaves behind, for comparing two voices.
struct Take
{
    // Holds at least the requested length; the last event is rendered to its end, so the take can
    // run past it.
    std::vector<float> audio;
    std::vector<ReedBoreVoice::State> states; // after every event, for the fast voice
    // keepState fills one of the two lists, chosen by the voice's type; the other stays empty.
    std::vector<ReferenceVoice::State> referenceStates;
};

// A minute (or `seconds`) of scripted playing: phrases of legato and detached notes across the range,
// trills, pitch bend, breath and vibrato moves, articulation changes, releases into silence and
// re-attacks, rendered in uneven calls from 1 sample to a few thousand.
template <typename Voice>
void play (Voice& voice, double rate, std::uint64_t seed, double seconds, Take& take)
{
    // The script draws from the seed and from nothing the voice returns, so two voices given the
    // same seed and rate get the same events and block lengths. A draw that depended on the
    // voice's output would break every comparison below.
    Score score (seed);
    voice.prepare (rate);
    voice.breathInput = 0.92f;
    voice.vibratoInput = 1.0f;
    std::vector<float> block (4096);
    std::vector<int> held;
    const auto total = (std::int64_t) (seconds * rate);
    take.audio.reserve ((size_t) total + 4096);

    auto keepState = [&]
    {
        // The two State types differ, so the branch has to be settled at compile time; with a
        // plain if, the push_back for the other type would not compile.
        if constexpr (std::is_same_v<Voice, ReferenceVoice>)
            take.referenceStates.push_back (voice.getState());
        else
            take.states.push_back (voice.getState());
    };

    while ((std::int64_t) take.audio.size() < total)
    {
        // Out of 100: 30 note-ons, 20 note-offs, 5 all-notes-off, 10 bends, 8 breath moves, 5
        // vibrato moves, 16 articulations, 1 reset, and 95 to 99 change nothing. A note-off drawn
        // with no key held falls through to the next branch and becomes an all-notes-off.
        const int op = score.below (100);
        if (op < 30)
        {
            // One note in twelve lies high, at 96 to 115; the others fall in 40 to 84.
            const int note = score.below (12) == 0 ? 96 + score.below (20) : 40 + score.below (45);
            voice.noteOn (note, score.between (0.2f, 1.0f));
            // A note drawn again while held is listed twice, so its note-off can be sent twice as
            // well; both voices get the same sequence.
            held.push_back (note);
        }
        else if (op < 50 && !held.empty())
        {
            // The newest key goes first, so with others still held the voice has an older key to
            // return to.
            voice.noteOff (held.back());
            held.pop_back();
        }
        else if (op < 55)
        {
            voice.allNotesOff();
            held.clear();
        }
        else if (op < 65)
            voice.pitchBendSemitones = score.between (-2.0f, 2.0f);
        else if (op < 73)
            voice.breathInput = score.between (0.0f, 1.45f);
        else if (op < 78)
            voice.vibratoInput = score.below (3) == 0 ? 0.0f : score.between (0.5f, 1.0f);
        else if (op < 94)
            voice.settings = articulation (score.below (8));
        else if (op < 95)
        {
            // The list is emptied together with the voice, so later note-offs refer to keys
            // pressed since the reset.
            voice.reset();
            held.clear();
        }
        // Taken after the event but before its audio: state i includes event i and the sound
        // rendered for the events before it.
        keepState();

        // Two lengths in ten are 0 to 8 samples, five are 1 to 1500, three run up to half a second
        // (0 to 23999 at 48 kHz). A length of 0 puts two events back to back with no sample
        // between them.
        const int kind = score.below (10);
        int length = kind < 2   ? score.below (9)
                     : kind < 7 ? 1 + score.below (1500)
                                : score.below ((int) (0.5 * rate));
        while (length > 0)
        {
            // At least 1, so the loop ends, and at most 3000, which fits the block. The cut is
            // drawn from the script too, so both voices are rendered in the same pieces.
            const int n = std::min ({length, (int) block.size(), 1 + score.below (3000)});
            voice.render (block.data(), n);
            take.audio.insert (take.audio.end(), block.begin(), block.begin() + n);
            length -= n;
        }
    }
    // The state after the last audio, which makes the list one longer than the number of events.
    keepState();
}

// Comparing bits is stricter than ==: 0.0 and -0.0 count as different, and a NaN matches a NaN of
// the same bits.
std::uint32_t bitsOf (float v)
{
    std::uint32_t bits;
    std::memcpy (&bits, &v, sizeof bits);
    return bits;
}

// Compares the states field by field: the pitch, phase, clocks, random stream, wander and noise filters
// exactly, the levels within `tolerance`.
void expectSameState (const ReferenceVoice::State& r, const ReedBoreVoice::State& f, float tolerance)
{
    // A gate mismatch is recorded without leaving the function, so the fields below are still
    // compared.
    EXPECT_EQ (r.gate, f.gate);
    // A failure names a row by its index from 0: "exact field 21" is frequencyHz. Inserting a row
    // shifts the numbers after it.
    const float exact[][2] = {
        {r.targetNote, f.targetNote},
        {r.currentNote, f.currentNote},
        {r.velocity, f.velocity},
        {r.envelope, f.envelope},
        {r.attackProgress, f.attackProgress},
        {r.releaseStep, f.releaseStep},
        {r.legatoGain, f.legatoGain},
        {r.attackBurst, f.attackBurst},
        {r.breathLevel, f.breathLevel},
        {r.onsetClock, f.onsetClock},
        {r.scoopClock, f.scoopClock},
        {r.scoopOffsetCents, f.scoopOffsetCents},
        {r.vibPhase, f.vibPhase},
        {r.vibClock, f.vibClock},
        {r.vibRateWander, f.vibRateWander},
        {r.vibDepthWander, f.vibDepthWander},
        {r.noteVibTarget, f.noteVibTarget},
        {r.noteVibFactor, f.noteVibFactor},
        {r.vibFade, f.vibFade},
        {r.vibratoSmoothed, f.vibratoSmoothed},
        {r.ampModGain, f.ampModGain},
        {r.frequencyHz, f.frequencyHz},
        {r.trillClock, f.trillClock},
        {r.trillPosition, f.trillPosition},
        {r.trillEnergy, f.trillEnergy},
        {r.levelJitter, f.levelJitter},
        {r.pitchJitter, f.pitchJitter},
        {r.lastFrame.vibratoCents, f.lastFrame.vibratoCents},
        {r.lastFrame.trillDrive, f.lastFrame.trillDrive},
        {r.lastFrame.onsetBrightness, f.lastFrame.onsetBrightness},
    };
    // ASSERT leaves this function but not its caller, which therefore has to ask for fatal
    // failures itself.
    for (size_t i = 0; i < std::size (exact); ++i)
        ASSERT_EQ (bitsOf (exact[i][0]), bitsOf (exact[i][1])) << "exact field " << i;
    ASSERT_EQ (r.oscPhase, f.oscPhase);
    ASSERT_EQ (r.rngState, f.rngState);
    ASSERT_EQ (r.frameCounter, f.frameCounter);
    ASSERT_EQ (r.snapNext, f.snapNext);
    ASSERT_EQ (r.lastFrame.harmonicCount, f.lastFrame.harmonicCount);
    ASSERT_EQ (r.partialCos, f.partialCos);
    ASSERT_EQ (r.partialSin, f.partialSin);
    ASSERT_EQ (r.slowJitter, f.slowJitter);
    ASSERT_EQ (r.fastJitter, f.fastJitter);
    for (size_t b = 0; b < r.noiseBands.size(); ++b)
    {
        const auto& rb = r.noiseBands[b];
        const auto& fb = f.noiseBands[b];
        // The first element spells out std::pair so that the list has a type; the bare braces
        // after it are converted to that type.
        for (auto [x, y] : {std::pair{rb.b0, fb.b0},
                            {rb.b2, fb.b2},
                            {rb.a1, fb.a1},
                            {rb.a2, fb.a2},
                            {rb.s1, fb.s1},
                            {rb.s2, fb.s2}})
            ASSERT_EQ (bitsOf (x), bitsOf (y)) << "noise band " << b;
        ASSERT_NEAR (r.bandGain[b], f.bandGain[b], tolerance);
    }
    for (size_t k = 0; k < r.partialAmp.size(); ++k)
        ASSERT_NEAR (r.partialAmp[k], f.partialAmp[k], tolerance) << "partial " << k;
    // This level is in decibels and needs a wider limit: floats between 16 and 32 are about 1.9e-6
    // apart, so 1e-6 would demand equal bits there. 1e-4 dB is an amplitude ratio of about
    // 1.00001.
    ASSERT_NEAR (r.lastFrame.levelDb, f.lastFrame.levelDb, 1e-4f);
    ASSERT_NEAR (r.lastFrame.voiceAmplitude, f.lastFrame.voiceAmplitude, tolerance);
}

struct FidelityCase
{
    // Becomes the end of the test's name, so it has to be unique within the suite and made of
    // letters, digits or underscores.
    const char* name;
    double rate;
    std::uint64_t seed;
};

// A profile that moves every table it can, each by a different amount.
ToneProfile everyOffsetProfile()
{
    ToneProfile profile;
    profile.name = "every offset";
    // One index fills both tables, so the slope table has to be at least as long as the envelope
    // table.
    for (size_t i = 0; i < profile.envelopeOffsetDb.size(); ++i)
    {
        // Swings between -7.5 and 7.5 dB: 0 at the first breakpoint, about 5.9 at the second.
        profile.envelopeOffsetDb[i] = 7.5f * std::sin (0.9f * (float) i);
        profile.dynamicsSlopeOffsetDb[i] = -3.25f + 0.3f * (float) i;
    }
    // Signs alternate as the size grows: -2, 3, -4, 5 and so on, so swapped neighbours would show.
    for (size_t i = 0; i < profile.lowHarmonicOffsetDb.size(); ++i)
        profile.lowHarmonicOffsetDb[i] = (i % 2 == 0 ? -1.0f : 1.0f) * (2.0f + (float) i);
    // Falls by 1.5 dB a band from +12: band 8 lands on 0 and band 16 on -12, so both directions
    // are covered.
    for (size_t i = 0; i < profile.noiseOffsetDb.size(); ++i)
        profile.noiseOffsetDb[i] = 12.0f - 1.5f * (float) i;
    return profile;
}

// Every offset of the first profile plus a tone that follows the register: four anchors across the
// range (the score's notes lie at, between and beyond them), each with its own offsets, balance, roll-off
// and wander, and the attack and onset scaled.
ToneProfile registerProfile()
{
    ToneProfile profile = everyOffsetProfile();
    profile.name = "register";
    // 40 and 84 are the ends of the range most notes are drawn from, and the rare notes from 96 up
    // lie past the last anchor. No key number equals 55.5, so that anchor is approached from both
    // sides.
    const float notes[] = {40.0f, 55.5f, 67.0f, 84.0f};
    for (size_t a = 0; a < std::size (notes); ++a)
    {
        ToneProfile::RegisterAnchor anchor;
        anchor.note = notes[a];
        // Runs from 1 to 4 and goes into each formula below, so no two anchors carry the same set
        // of offsets.
        const float f = 1.0f + (float) a;
        for (size_t i = 0; i < anchor.envelopeOffsetDb.size(); ++i)
        {
            anchor.envelopeOffsetDb[i] = 4.0f * std::cos (0.7f * f * (float) i);
            anchor.dynamicsSlopeOffsetDb[i] = 0.5f * f - 0.1f * (float) i;
        }
        for (size_t i = 0; i < anchor.lowHarmonicOffsetDb.size(); ++i)
            anchor.lowHarmonicOffsetDb[i] = f - (float) i;
        for (size_t i = 0; i < anchor.noiseOffsetDb.size(); ++i)
            anchor.noiseOffsetDb[i] = -2.0f * f + 0.25f * (float) i;
        for (size_t i = 0; i < anchor.oddEvenDb.size(); ++i)
            anchor.oddEvenDb[i] = 9.0f * std::sin (0.3f * f * (float) i);
        // 12, 19, 26 and 33 dB per octave from the lowest anchor to the highest.
        anchor.topRollOffDbPerOctave = 5.0f + 7.0f * f;
        anchor.levelWanderDb = 0.3f * f;
        profile.anchors.push_back (anchor);
    }
    // Neither scale is 1, so a path that left one out would render different bits.
    profile.attackTimeScale = 0.7f;
    profile.onsetBrightnessScale = 1.6f;
    return profile;
}

class VoiceFidelity : public ::testing::TestWithParam<FidelityCase>
{
};

// The fast voice against the reference over `seconds` of playing, each with `profile` when given.
void expectFollowsTheReference (const FidelityCase& c, double seconds, const ToneProfile* profile)
{
    ReferenceVoice reference;
    ReedBoreVoice fast;
    const auto tables = profile != nullptr ? VoiceKernels::spectrumTablesFor (*profile) : VoiceKernels::spectrumTables();
    if (profile != nullptr)
    {
        // The reference gets the profile itself, the fast voice the tables made from it. Both are
        // set before play(), whose prepare and resets have to leave them in place.
        reference.setToneProfile (*profile);
        fast.useSpectrumTables (tables);
    }
    Take expected, actual;
    play (reference, c.rate, c.seed, seconds, expected);
    play (fast, c.rate, c.seed, seconds, actual);

    // Equal sizes are required first because the loops below index both takes with one counter.
    ASSERT_EQ (expected.audio.size(), actual.audio.size());
    ASSERT_EQ (expected.referenceStates.size(), actual.states.size());
    for (size_t i = 0; i < actual.states.size(); ++i)
    {
        SCOPED_TRACE ("after event " + std::to_string (i));
        expectSameState (expected.referenceStates[i], actual.states[i], 1e-6f);
        // Stops at the first event that differs; one wrong state usually spoils those after it,
        // and each would be reported again.
        if (::testing::Test::HasFatalFailure())
            return;
    }

    double worst = 0.0, loudest = 0.0;
    size_t worstAt = 0;
    for (size_t i = 0; i < actual.audio.size(); ++i)
    {
        const double difference = std::abs ((double) actual.audio[i] - (double) expected.audio[i]);
        if (!(difference <= worst))
        {
            worst = difference;
            worstAt = i;
        }
        loudest = std::max (loudest, std::abs ((double) expected.audio[i]));
    }
    // Three significant digits, recorded before the checks so that the margin reaches the test
    // report on a pass as well.
    char figure[32];
    std::snprintf (figure, sizeof figure, "%.3g", worst);
    ::testing::Test::RecordProperty ("worstDifference", figure);
    EXPECT_LE (worst, 1e-6) << "at sample " << worstAt << " of " << actual.audio.size();
    // Two silent voices would agree perfectly; this makes sure there was sound to compare.
    EXPECT_GT (loudest, 0.1) << "the score should play out loud";
}

TEST_P (VoiceFidelity, FollowsTheReferenceForAMinuteOfPlaying)
{
    // At 192 kHz this is 11,520,000 samples from each voice, all kept in memory until they are
    // compared.
    expectFollowsTheReference (GetParam(), 60.0, nullptr);
}

TEST_P (VoiceFidelity, FollowsTheReferenceWithAToneProfile)
{
    const auto profile = everyOffsetProfile();
    expectFollowsTheReference (GetParam(), 60.0, &profile);
}

// The lambda ends each test name with the case's name, such as rate44100, in place of a bare
// index.
INSTANTIATE_TEST_SUITE_P (Rates, VoiceFidelity,
                          ::testing::Values (FidelityCase{"rate44100", 44100.0, 11},
                                             FidelityCase{"rate48000", 48000.0, 12},
                                             FidelityCase{"rate96000", 96000.0, 13},
                                             FidelityCase{"rate192000", 192000.0, 14}),
                          [] (const auto& param) { return std::string (param.param.name); });

// Every instruction-set path this machine can run renders the same bits as the portable one.
class VoicePaths : public ::testing::TestWithParam<double>
{
protected:
    // The override outlives the voice it was set for, so it is cleared here, which also happens
    // when an ASSERT has ended the test early.
    void TearDown() override { VoiceKernels::overridePath (nullptr); }
};

TEST_P (VoicePaths, EverySupportedPathRendersTheSameBits)
{
    const double rate = GetParam();
    const auto portablePath = VoiceKernels::Path::portable;
    // Set before the voice is built and prepared, here and in the loops below, so its whole life
    // runs on one path.
    VoiceKernels::overridePath (&portablePath);
    ReedBoreVoice portable;
    Take expected;
    play (portable, rate, 21, 20.0, expected);

    const auto paths = VoiceKernels::supportedPaths();
    for (auto path : paths)
    {
        SCOPED_TRACE ("path " + std::to_string ((int) path));
        VoiceKernels::overridePath (&path);
        // Without this, an override that had no effect would let one path be compared with itself
        // under several names.
        ASSERT_EQ (VoiceKernels::chosenPath(), path);
        ReedBoreVoice voice;
        Take actual;
        play (voice, rate, 21, 20.0, actual);
        ASSERT_EQ (expected.audio.size(), actual.audio.size());
        // Bytes are compared, so even the sign of a zero has to agree; the size check above keeps
        // memcmp inside both buffers.
        EXPECT_EQ (0, std::memcmp (expected.audio.data(), actual.audio.data(),
                                   actual.audio.size() * sizeof (float)));
        ASSERT_EQ (expected.states.size(), actual.states.size());
        for (size_t i = 0; i < actual.states.size(); ++i)
            ASSERT_TRUE (expected.states[i] == actual.states[i]) << "state after event " << i;
    }
#if defined(__x86_64__) || defined(_M_X64)
    // A machine with AVX2 has to list that path, or the loop above could pass without having run
    // it.
    if (__builtin_cpu_supports ("avx2"))
    {
        EXPECT_NE (std::find (paths.begin(), paths.end(), VoiceKernels::Path::avx2), paths.end());
    }
#endif
}

TEST_P (VoicePaths, EverySupportedPathRendersTheSameBitsWithAProfile)
{
    const double rate = GetParam();
    for (const auto& profile : {everyOffsetProfile(), registerProfile()})
    {
        SCOPED_TRACE (profile.name);
        // A profile that breaks the limits would make the comparison meaningless, so it is checked
        // before tables are made from it.
        ASSERT_FALSE (profile.problem().has_value());
        const auto tables = VoiceKernels::spectrumTablesFor (profile);
        const auto portablePath = VoiceKernels::Path::portable;
        // Needed for each profile: the loop below leaves the override on the last path it tried.
        VoiceKernels::overridePath (&portablePath);
        ReedBoreVoice portable;
        portable.useSpectrumTables (tables);
        Take expected;
        play (portable, rate, 22, 10.0, expected);

        // The profile is heard: the same playing without it differs.
        ReedBoreVoice fitted;
        Take withoutProfile;
        play (fitted, rate, 22, 10.0, withoutProfile);
        // The script alone decides the length, so the sizes match with or without the profile, and
        // the next check is about sound alone.
        ASSERT_EQ (expected.audio.size(), withoutProfile.audio.size());
        EXPECT_NE (0, std::memcmp (expected.audio.data(), withoutProfile.audio.data(),
                                   expected.audio.size() * sizeof (float)));

        for (auto path : VoiceKernels::supportedPaths())
        {
            SCOPED_TRACE ("path " + std::to_string ((int) path));
            VoiceKernels::overridePath (&path);
            ReedBoreVoice voice;
            voice.useSpectrumTables (tables);
            Take actual;
            play (voice, rate, 22, 10.0, actual);
            ASSERT_EQ (expected.audio.size(), actual.audio.size());
            EXPECT_EQ (0, std::memcmp (expected.audio.data(), actual.audio.data(),
                                       actual.audio.size() * sizeof (float)));
            ASSERT_EQ (expected.states.size(), actual.states.size());
            for (size_t i = 0; i < actual.states.size(); ++i)
                ASSERT_TRUE (expected.states[i] == actual.states[i]) << "state after event " << i;
        }
    }
}

// An all-zero profile is no profile: the same bits as the fitted tables, on every path.
TEST_P (VoicePaths, ANeutralProfileRendersTheFittedBits)
{
    const double rate = GetParam();
    ToneProfile neutral;
    neutral.name = "neutral";
    const auto tables = VoiceKernels::spectrumTablesFor (neutral);
    for (auto path : VoiceKernels::supportedPaths())
    {
        SCOPED_TRACE ("path " + std::to_string ((int) path));
        VoiceKernels::overridePath (&path);
        // Both voices run on the same path here; agreement between paths is left to the tests
        // above.
        ReedBoreVoice fitted, profiled;
        profiled.useSpectrumTables (tables);
        Take expected, actual;
        play (fitted, rate, 23, 5.0, expected);
        play (profiled, rate, 23, 5.0, actual);
        ASSERT_EQ (expected.audio.size(), actual.audio.size());
        EXPECT_EQ (0, std::memcmp (expected.audio.data(), actual.audio.data(),
                                   actual.audio.size() * sizeof (float)));
    }
}

// 8000 Hz leaves room for few harmonics: note 84, about 1046.5 Hz at 440 tuning, has three below
// the 4000 Hz limit. 192000 Hz goes to the other end, with room for many.
INSTANTIATE_TEST_SUITE_P (Rates, VoicePaths, ::testing::Values (8000.0, 44100.0, 192000.0));
} // namespace
