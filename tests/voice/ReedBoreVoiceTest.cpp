// Behaviour of the reed-bore voice, measured from the audio it renders wherever a listener could hear it.
#include "voice/ReedBoreVoice.h"
#include "ReferenceVoice.h"
#include "SignalMeasures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

using SignalMeasures::cents;
using SignalMeasures::pitchHz;
using SignalMeasures::rms;

namespace
{
constexpr double defaultRate = 48000.0;

std::vector<float> renderSeconds (ReedBoreVoice& voice, double seconds, double sampleRate = defaultRate)
{
    std::vector<float> out ((size_t) std::lround (seconds * sampleRate));
    voice.render (out.data(), (int) out.size());
    return out;
}

std::size_t at (double seconds, double sampleRate = defaultRate)
{
    return (size_t) std::lround (seconds * sampleRate);
}

double noteHz (double note, double a4Hz)
{
    return a4Hz * std::pow (2.0, (note - 69.0) / 12.0);
}

// A plain, steady tone: no scoop, no vibrato, a quick attack; optionally without breath noise so the
// harmonic sum can be measured on its own.
void makeSteady (ReedBoreVoice& voice, bool withNoise)
{
    voice.settings.scoopCents = 0.0f;
    voice.settings.attackMs = 5.0f;
    voice.settings.noiseLevel = withNoise ? 1.0f : 0.0f;
    voice.vibratoInput = 0.0f;
}

// The RMS the harmonic sum should have with full level L = 1 apart from the whole-voice wander: the
// worked level formula levelDb = 20 log10 (L) + 20 breathLevel - 39, amplitude 10^((levelDb - 8) / 20).
double expectedAmplitude (const ReedBoreVoice::State& s)
{
    const double levelDb = s.levelJitter + 20.0 * s.breathLevel - 39.0;
    return std::pow (10.0, (levelDb - 8.0) / 20.0);
}

// Renders whole control frames, recording for each sample the squared amplitude expected from its frame.
struct TrackedRender
{
    std::vector<float> audio;
    std::vector<double> expectedSquare;
};

TrackedRender renderTracked (ReedBoreVoice& voice, int frames)
{
    EXPECT_EQ (voice.getState().frameCounter, 0);
    TrackedRender r;
    r.audio.resize ((size_t) frames * 8);
    for (int f = 0; f < frames; ++f)
    {
        voice.render (r.audio.data() + (size_t) f * 8, 8);
        const double a = expectedAmplitude (voice.getState());
        r.expectedSquare.insert (r.expectedSquare.end(), 8, a * a);
    }
    return r;
}
} // namespace

//==============================================================================
// Pitch, measured from the signal

struct PitchCase
{
    const char* name;
    int note;
    float a4Hz;
    float bendSemitones;
    double expectedHz;
};

class VoicePitch : public ::testing::TestWithParam<PitchCase>
{
};

TEST_P (VoicePitch, SteadyNoteSoundsAtItsFrequency)
{
    const auto& c = GetParam();
    ReedBoreVoice voice;
    voice.prepare (defaultRate);
    makeSteady (voice, true);
    voice.settings.a4Hz = c.a4Hz;
    voice.noteOn (c.note, 0.8f);
    renderSeconds (voice, 0.3);
    voice.pitchBendSemitones = c.bendSemitones;

    const auto audio = renderSeconds (voice, 2.0);
    const double hz = pitchHz (audio, 0, audio.size(), defaultRate, c.expectedHz * 0.8, c.expectedHz * 1.25);
    // The pitch wander (3 cents, 80 ms) averages down to about a cent over two seconds.
    EXPECT_NEAR (cents (hz, c.expectedHz), 0.0, 3.0) << hz << " Hz";
}

INSTANTIATE_TEST_SUITE_P (Notes, VoicePitch,
                          ::testing::Values (PitchCase{"A4at446", 69, 446.0f, 0.0f, 446.0},
                                             PitchCase{"MiddleCat440", 60, 440.0f, 0.0f, noteHz (60, 440.0)},
                                             PitchCase{"A5at420", 81, 420.0f, 0.0f, 840.0},
                                             PitchCase{"BentUpTwo", 69, 446.0f, 2.0f, noteHz (71, 446.0)},
                                             PitchCase{"BentDownTwo", 62, 460.0f, -2.0f, noteHz (60, 460.0)},
                                             PitchCase{"LowClampedTo30Hz", 0, 446.0f, 0.0f, 30.0},
                                             PitchCase{"HighClampedTo1800Hz", 120, 446.0f, 0.0f, 1800.0}),
                          [] (const auto& param) { return std::string (param.param.name); });

TEST (VoiceScoop, FreshNoteStartsFlatAndRisesToPitchWithinScoopTime)
{
    ReedBoreVoice voice;
    voice.prepare (defaultRate);
    voice.vibratoInput = 0.0f;
    voice.settings.attackMs = 5.0f;
    voice.noteOn (69, 0.8f);
    const auto audio = renderSeconds (voice, 1.5);

    // r^1.5 with r = 1 - t / 0.9 s: about -59 cents over the first 20 ms, -30 cents at 0.33 s.
    EXPECT_NEAR (cents (pitchHz (audio, 0, at (0.02), defaultRate, 350, 500), 446.0), -59.0, 3.0);
    EXPECT_NEAR (cents (pitchHz (audio, at (0.32), at (0.02), defaultRate, 350, 500), 446.0), -30.0, 4.0);
    EXPECT_NEAR (cents (pitchHz (audio, at (1.0), at (0.5), defaultRate, 350, 500), 446.0), 0.0, 4.0);
}

TEST (VoicePitchBend, TakesEffectAtTheNextControlFrameWithoutSmoothing)
{
    ReedBoreVoice voice;
    voice.prepare (defaultRate);
    makeSteady (voice, false);
    voice.noteOn (69, 0.8f);
    renderSeconds (voice, 0.5);
    voice.pitchBendSemitones = -2.0f;

    const auto audio = renderSeconds (voice, 0.05);
    EXPECT_NEAR (cents (pitchHz (audio, 8, at (0.02), defaultRate, 300, 500), 446.0), -200.0, 6.0);
}

//==============================================================================
// Level and spectrum

TEST (VoiceLevel, HarmonicSumHasTheRmsOfTheLevelModel)
{
    // Breath 1.4 at velocity 1 is the worked example: -11 dB, amplitude 10^(-19/20) = 0.112 without wander.
    for (const float breath : {1.4f, 0.92f, 0.3f})
    {
        SCOPED_TRACE (breath);
        ReedBoreVoice voice;
        voice.prepare (defaultRate);
        makeSteady (voice, false);
        voice.breathInput = breath;
        voice.noteOn (67, breath == 0.92f ? 0.8f : 1.0f);
        renderSeconds (voice, 0.4);
        const auto r = renderTracked (voice, 6000);

        double measured = 0.0, expected = 0.0;
        for (size_t i = 0; i < r.audio.size(); ++i)
        {
            measured += (double) r.audio[i] * r.audio[i];
            expected += r.expectedSquare[i];
        }
        EXPECT_NEAR (std::sqrt (measured / expected), 1.0, 0.01);
    }
}

TEST (VoiceLevel, AttackRisesAlongItsCurveAndReleaseEndsAfterReleaseTime)
{
    ReedBoreVoice voice;
    voice.prepare (defaultRate);
    makeSteady (voice, false);
    voice.settings.attackMs = 400.0f; // default curve -0.7: envelope = progress^0.379
    voice.noteOn (64, 1.0f);
    const auto attack = renderTracked (voice, 6000 * 6 / 10);

    for (const double progress : {0.25, 0.5, 0.75})
    {
        SCOPED_TRACE (progress);
        // Twenty periods of the 353.6 Hz note, so the window holds whole cycles of the harmonic sum.
        const size_t centre = at (0.4 * progress), half = at (10.0 / noteHz (64, 446.0));
        double measured = 0.0, expected = 0.0;
        for (size_t i = centre - half; i < centre + half; ++i)
        {
            measured += (double) attack.audio[i] * attack.audio[i];
            expected += attack.expectedSquare[i];
        }
        EXPECT_NEAR (std::sqrt (measured / expected), std::pow (progress, std::pow (2.0, -1.4)), 0.03);
    }

    voice.noteOff (64);
    int samplesUntilSilent = 0;
    std::array<float, 8> block{};
    while (!voice.isSilent() && samplesUntilSilent < 48000)
    {
        voice.render (block.data(), 8);
        samplesUntilSilent += 8;
    }
    EXPECT_NEAR (samplesUntilSilent / defaultRate, 0.3, 0.002);
}

struct HarmonicCase
{
    const char* name;
    double sampleRate;
    int note;
    float a4Hz;
    double fundamentalHz;
    int expectedHarmonics; // those below 0.45 x the sample rate
};

class VoiceHarmonics : public ::testing::TestWithParam<HarmonicCase>
{
};

TEST_P (VoiceHarmonics, OnlyHarmonicsBelowTheNyquistLimitSound)
{
    const auto& c = GetParam();
    ReedBoreVoice voice;
    voice.prepare (c.sampleRate);
    makeSteady (voice, false);
    voice.settings.a4Hz = c.a4Hz;
    voice.settings.partialJitter = 0.0f; // keeps the frame-rate images of the level wander faint
    voice.breathInput = 1.4f;
    voice.noteOn (c.note, 1.0f);
    renderSeconds (voice, 0.5, c.sampleRate);

    constexpr size_t n = 16384;
    const auto audio = renderSeconds (voice, (double) n / c.sampleRate, c.sampleRate);
    const auto power = SignalMeasures::powerSpectrum (audio, 0, n);
    const double binHz = c.sampleRate / (double) n;

    double total = 0.0;
    for (double p : power)
        total += p;

    int sounding = 0;
    for (int h = 1; h <= 24; ++h)
    {
        const double centre = h * c.fundamentalHz;
        if (centre + c.fundamentalHz * 0.1 >= c.sampleRate / 2)
            break;
        double band = 0.0;
        for (auto b = (size_t) ((centre - 0.05 * c.fundamentalHz) / binHz);
             b <= (size_t) ((centre + 0.05 * c.fundamentalHz) / binHz); ++b)
            band += power[b];
        // The faintest sounding harmonics lie near -87 dB; where none sounds there are only the faint
        // frame-rate images (about -98 dB and below) of the level wander on the louder harmonics.
        const bool sounds = band > total * std::pow (10.0, -9.2);
        if (sounds)
            ++sounding;
        EXPECT_EQ (sounds, h <= c.expectedHarmonics)
            << "harmonic " << h << " at " << 10 * std::log10 (band / total) << " dB";
    }
    EXPECT_EQ (sounding, c.expectedHarmonics);
}

// 24 x 1800 Hz at 96 kHz and 12 x 1800 Hz at 48 kHz lie exactly on the limit and are left out, as is
// 24 x 900 Hz at 48 kHz; the clamp to 1800 Hz holds the pitch exactly there despite the wander.
INSTANTIATE_TEST_SUITE_P (Rates, VoiceHarmonics,
                          ::testing::Values (HarmonicCase{"Hz1000at48k", 48000.0, 69, 1000.0f, 1000.0, 21},
                                             HarmonicCase{"Hz1800at48k", 48000.0, 120, 446.0f, 1800.0, 11},
                                             HarmonicCase{"Hz1800at96k", 96000.0, 120, 446.0f, 1800.0, 23},
                                             HarmonicCase{"Hz1800at88k", 88200.0, 120, 446.0f, 1800.0, 22},
                                             HarmonicCase{"Hz446at8k", 8000.0, 69, 446.0f, 446.0, 8},
                                             HarmonicCase{"Hz446at192k", 192000.0, 69, 446.0f, 446.0, 24}),
                          [] (const auto& param) { return std::string (param.param.name); });

TEST (VoiceSpectrum, HarmonicLevelFollowsTheTablesAtWorkedPoints)
{
    struct Case
    {
        float freq;
        int harmonic;
        float dynamics, brightness, reg;
        float expectedDb;
    };
    // Hand-computed from the tables; dynamics 0.2 switches the curve term off.
    const Case cases[] = {
        {800.0f, 7, 0.2f, 0.0f, 0.0f, -36.209f + 7.714f * 0.2f},
        {800.0f, 7, 1.2f, 1.0f, 0.0f, -36.209f + 7.714f * 1.2f + 2.289f + 1.625f},
        {100.0f, 8, 0.2f, 0.0f, 0.0f, -41.689f + 1.803f * 0.2f}, // below 200 Hz: first breakpoint
        {std::sqrt (800.0f * 951.366f), 9, 0.2f, 0.0f, 0.0f,     // halfway in log-frequency
         0.5f * (-36.209f - 37.789f) + 0.5f * (7.714f + 9.338f) * 0.2f},
        {2.0f * 7610.926f, 12, 0.2f, 0.0f, 0.0f, -51.524f - 0.401f * 0.2f - 10.0f}, // an octave above: -10 dB
        {200.0f, 1, 0.2f, 0.0f, 0.5f, -41.689f + 1.803f * 0.2f + 42.193f - 2.785f * 0.2f + 0.003f * 0.5f},
        {400.0f, 2, -1.0f, 1.0f, -0.5f,
         -43.076f - 2.744f + 2.958f + 0.017f * 1.44f + 26.302f + 4.421f - 3.144f - 2.942f * 0.5f},
        {1600.0f, 6, 0.2f, 0.0f, 0.0f, -45.179f + 9.286f * 0.2f + 4.811f - 0.914f * 0.2f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.freq << " Hz, harmonic " << c.harmonic);
        EXPECT_NEAR (ReedBoreVoice::harmonicLevelDb (c.freq, c.harmonic, c.dynamics, c.brightness, c.reg),
                     c.expectedDb, 0.002);
    }
}

//==============================================================================
// Trills, measured from the pitch track

namespace
{
// Times (s) at which the pitch track (5 ms windows) rises through the midpoint between lowHz and highHz,
// each counted only once the track has been back below the lower quarter of the way.
std::vector<double> upwardCrossings (const std::vector<float>& audio, double lowHz, double highHz)
{
    const double mid = std::sqrt (lowHz * highHz), rearm = std::pow (lowHz, 0.75) * std::pow (highHz, 0.25);
    const size_t window = at (0.005), hop = at (0.0005);
    std::vector<double> times;
    bool armed = true;
    for (size_t start = 0; start + window < audio.size(); start += hop)
    {
        const double hz = pitchHz (audio, start, window, defaultRate, lowHz * 0.85, highHz * 1.15);
        if (armed && hz > mid)
        {
            times.push_back ((double) (start + window / 2) / defaultRate);
            armed = false;
        }
        armed = armed || hz < rearm;
    }
    return times;
}
} // namespace

TEST (VoiceTrill, WholeToneTrillRepeatsEvery139Milliseconds)
{
    ReedBoreVoice voice;
    voice.prepare (defaultRate);
    makeSteady (voice, false);
    voice.settings.trillSemitones = 2.0f; // rise 16 + hold 55 + fall 34 + gap 34 ms
    voice.noteOn (69, 0.8f);
    const auto audio = renderSeconds (voice, 1.5);

    const auto times = upwardCrossings (audio, 446.0, noteHz (71, 446.0));
    ASSERT_GE (times.size(), 10u);
    // The first rise starts after the 40 ms delay and passes halfway 8 ms later.
    EXPECT_NEAR (times[0], 0.048, 0.002);
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_NEAR (times[i] - times[i - 1], 0.139, 0.0015) << "cycle " << i;
    EXPECT_NEAR ((times.back() - times[0]) / (double) (times.size() - 1), 0.139, 0.0003);
}

TEST (VoiceTrill, OneRepeatMakesExactlyOneExcursionAndThenStops)
{
    ReedBoreVoice voice;
    voice.prepare (defaultRate);
    makeSteady (voice, false);
    voice.settings.trillSemitones = 1.0f;
    voice.settings.trillRepeats = 1;
    voice.noteOn (69, 0.8f);
    const auto audio = renderSeconds (voice, 1.0);

    const auto times = upwardCrossings (audio, 446.0, noteHz (70, 446.0));
    ASSERT_EQ (times.size(), 1u);
    EXPECT_NEAR (times[0], 0.048, 0.002);
    EXPECT_EQ (voice.getState().lastFrame.trillDrive, 0.0f);
    EXPECT_NEAR (cents (pitchHz (audio, at (0.5), at (0.5), defaultRate, 400, 500), 446.0), 0.0, 4.0);
}

TEST (VoiceTrill, NoIntervalMeansNoTrill)
{
    ReedBoreVoice voice;
    voice.prepare (defaultRate);
    makeSteady (voice, false);
    voice.noteOn (69, 0.8f);
    const auto audio = renderSeconds (voice, 1.0);
    EXPECT_TRUE (upwardCrossings (audio, 446.0, noteHz (71, 446.0)).empty());
    EXPECT_EQ (voice.getState().trillPosition, 0.0f);
    EXPECT_EQ (voice.getState().lastFrame.trillDrive, 0.0f);
}

// The onset of a plain note that starts from silence, after a trilled note (or the same note untrilled)
// has sounded and died away.
template <typename Voice> std::vector<float> onsetAfterNote (bool trilled)
{
    Voice voice;
    voice.prepare (defaultRate);
    voice.breathInput = 0.92f;
    voice.vibratoInput = 1.0f;
    voice.settings.trillSemitones = trilled ? 2.0f : 0.0f;
    voice.noteOn (67, 0.8f);
    std::vector<float> out (at (1.0));
    voice.render (out.data(), (int) out.size());
    voice.noteOff (67);
    voice.render (out.data(), (int) out.size());
    EXPECT_TRUE (voice.isSilent());

    voice.settings = ArticulationSettings{};
    voice.noteOn (60, 0.8f);
    out.resize (at (0.01));
    voice.render (out.data(), (int) out.size());
    return out;
}

template <typename Voice> void expectOnsetUntouchedByAnEarlierTrill()
{
    // Both histories draw the same random stream, so the two onsets differ only by where the fundamental's
    // phase stands. Before the mend, the trilled history started at the trill's level floor and accent:
    // an RMS over the first 10 ms about 7.5 times the plain one, and a first sample near full level.
    const auto afterTrill = onsetAfterNote<Voice> (true);
    const auto plain = onsetAfterNote<Voice> (false);
    const double plainRms = rms (plain, 0, plain.size());
    ASSERT_GT (plainRms, 0.0);
    EXPECT_NEAR (rms (afterTrill, 0, afterTrill.size()) / plainRms, 1.0, 0.1);
    EXPECT_LT (std::abs (afterTrill[0]), 0.01);
}

TEST (VoiceTrill, NoteFromSilenceAfterATrillStartsWithoutTheTrillsLevel)
{
    expectOnsetUntouchedByAnEarlierTrill<ReedBoreVoice>();
}

TEST (VoiceTrill, ReferenceNoteFromSilenceAfterATrillStartsWithoutTheTrillsLevel)
{
    expectOnsetUntouchedByAnEarlierTrill<ReferenceVoice>();
}

//==============================================================================
// Vibrato

TEST (VoiceVibrato, ModulatesPitchAtItsRateOnlyWhileVibratoIsOn)
{
    ReedBoreVoice voice;
    voice.prepare (defaultRate);
    makeSteady (voice, false);
    voice.settings.vibIrregularity = 0.0f; // a steady rate to count
    voice.settings.vibDepthSpread = 0.0f;
    voice.vibratoInput = 1.0f;
    voice.noteOn (69, 0.8f);
    renderSeconds (voice, 2.5); // past the delay and fade-in
    const auto on = renderSeconds (voice, 2.0);

    // 15 cents peak at 4.2 Hz: the pitch track rises through the centre every 238 ms.
    const auto rises = upwardCrossings (on, noteHz (68.9, 446.0), noteHz (69.1, 446.0));
    ASSERT_GE (rises.size(), 7u);
    EXPECT_NEAR ((rises.back() - rises.front()) / (double) (rises.size() - 1), 1.0 / 4.2, 0.005);
    EXPECT_LE (rises.size(), 9u);

    voice.vibratoInput = 0.0f;
    renderSeconds (voice, 0.3); // the 30 ms smoothing settles
    const auto off = renderSeconds (voice, 1.0);
    EXPECT_EQ (voice.getState().ampModGain, 1.0f);
    for (size_t start = 0; start + at (0.05) < off.size(); start += at (0.05))
        EXPECT_NEAR (cents (pitchHz (off, start, at (0.05), defaultRate, 400, 500), 446.0), 0.0, 9.0);
}

//==============================================================================
// Note handling: legato, re-attack, start from silence

class VoiceNotes : public ::testing::Test
{
protected:
    ReedBoreVoice voice;

    void SetUp() override
    {
        voice.prepare (defaultRate);
        makeSteady (voice, false);
        voice.settings.attackMs = 20.0f;
    }

    std::vector<int> heldNoteNumbers() const
    {
        std::vector<int> notes;
        for (const auto& h : voice.getHeldNotes())
            notes.push_back (h.note);
        return notes;
    }
};

TEST_F (VoiceNotes, LegatoGlidesWithoutNewAttackAndDipsTheLevel)
{
    voice.noteOn (60, 0.8f);
    renderSeconds (voice, 1.0);
    const auto before = voice.getState();
    const auto steady = renderSeconds (voice, 0.02);

    voice.noteOn (64, 0.8f);
    const auto after = renderSeconds (voice, 0.6);
    const auto s = voice.getState();

    EXPECT_EQ (s.partialCos, before.partialCos) << "legato keeps the partial phases";
    EXPECT_EQ (s.envelope, 1.0f);
    // The level dips to 1 - 0.4 and recovers with 60 ms.
    const double dip = rms (after, at (0.002), at (0.004)) / rms (steady, 0, steady.size());
    EXPECT_GT (dip, 0.5);
    EXPECT_LT (dip, 0.75);
    EXPECT_NEAR (rms (after, at (0.4), at (0.1)) / rms (steady, 0, steady.size()), 1.0, 0.15);
    // The pitch glides (35 ms) instead of jumping, with no new scoop (that would still be 40 cents flat
    // at 0.2 s): in tune apart from the wander, which happens to run 5 cents sharp here.
    const double early =
        cents (pitchHz (after, at (0.010), at (0.01), defaultRate, 200, 400), noteHz (64, 446.0));
    EXPECT_LT (early, -50.0);
    EXPECT_GT (early, -400.0);
    EXPECT_NEAR (cents (pitchHz (after, at (0.2), at (0.4), defaultRate, 200, 400), noteHz (64, 446.0)), 0.0,
                 8.0);
}

TEST (VoiceGlide, TimesAtOrBelowZeroMoveMostOfTheWayEachFrame)
{
    // The glide time counts at least one frame, so any glideMs at or below zero glides alike: 63 % of
    // the remaining distance per frame. The same legato with each value must give the same pitch.
    std::vector<float> reference;
    for (float glideMs : {0.0f, -1.0f, -35.0f})
    {
        SCOPED_TRACE (testing::Message() << "glideMs " << glideMs);
        ReedBoreVoice voice;
        voice.prepare (defaultRate);
        makeSteady (voice, false);
        voice.settings.glideMs = glideMs;
        voice.noteOn (60, 0.8f);
        renderSeconds (voice, 0.1);
        voice.noteOn (72, 0.8f);
        const auto legato = renderSeconds (voice, 0.01);
        EXPECT_NEAR (voice.getState().currentNote, 72.0f, 0.001f);
        if (reference.empty())
            reference = legato;
        else
            EXPECT_TRUE (legato == reference);
    }
}

TEST_F (VoiceNotes, ReleasingNewestKeyGlidesBackToNewestStillHeld)
{
    voice.noteOn (60, 0.9f);
    voice.noteOn (64, 0.5f);
    voice.noteOn (67, 0.5f);
    voice.noteOn (64, 0.5f); // already held: moves to the top, no duplicate
    EXPECT_EQ (heldNoteNumbers(), (std::vector<int>{60, 67, 64}));
    renderSeconds (voice, 0.5);

    voice.noteOff (60); // not the newest: nothing changes
    auto audio = renderSeconds (voice, 0.3);
    EXPECT_NEAR (cents (pitchHz (audio, 0, audio.size(), defaultRate, 250, 400), noteHz (64, 446.0)), 0.0,
                 4.0);

    voice.noteOff (64);
    audio = renderSeconds (voice, 0.4);
    EXPECT_NEAR (cents (pitchHz (audio, at (0.2), at (0.2), defaultRate, 300, 450), noteHz (67, 446.0)), 0.0,
                 6.0);
    EXPECT_EQ (voice.getState().velocity, 0.5f) << "velocity stays with the glide back";
    EXPECT_EQ (voice.getState().envelope, 1.0f) << "no new attack";

    voice.noteOff (67);
    EXPECT_FALSE (voice.getState().gate);
    EXPECT_TRUE (voice.getHeldNotes().empty());
}

TEST_F (VoiceNotes, KeyDuringReleaseContinuesFromThePresentLevel)
{
    voice.noteOn (60, 0.8f);
    renderSeconds (voice, 1.0);
    voice.noteOff (60);
    const auto release = renderSeconds (voice, 0.15); // half of the 300 ms release
    const auto before = voice.getState();
    ASSERT_GT (before.envelope, 0.3f);

    voice.settings.scoopCents = 60.0f;
    voice.noteOn (62, 0.8f);
    const auto reattack = renderSeconds (voice, 0.05);
    EXPECT_EQ (voice.getState().partialCos, before.partialCos) << "a re-attack keeps the partial phases";
    // No jump to silence: the level just after is close to the level just before.
    const double ratio =
        rms (reattack, 0, at (0.003)) / rms (release, release.size() - at (0.003), at (0.003));
    EXPECT_GT (ratio, 0.8);
    EXPECT_LT (ratio, 1.5);
    // A re-attack is a fresh start for the scoop: it begins about 60 cents flat.
    EXPECT_NEAR (cents (pitchHz (reattack, 0, at (0.02), defaultRate, 250, 350), noteHz (62, 446.0)), -59.0,
                 4.0);
}

TEST_F (VoiceNotes, KeyAfterSilenceStartsWithNewPhasesFromZeroAndSetsLevelsAtOnce)
{
    voice.noteOn (60, 0.8f);
    renderSeconds (voice, 0.5);
    voice.noteOff (60);
    renderSeconds (voice, 0.5);
    ASSERT_TRUE (voice.isSilent());
    const auto before = voice.getState();

    voice.noteOn (60, 0.8f);
    std::vector<float> audio (at (0.02));
    const int toFrame = (8 - before.frameCounter) % 8; // the old ramps run on until the next frame
    voice.render (audio.data(), toFrame + 1);
    const auto first = voice.getState();
    voice.render (audio.data() + toFrame + 1, (int) audio.size() - toFrame - 1);

    EXPECT_NE (first.partialCos, before.partialCos) << "new random phases";
    EXPECT_EQ (first.partialAmpStep, decltype (first.partialAmpStep){})
        << "the first frame sets levels at once";
    EXPECT_EQ (first.bandGainStep, decltype (first.bandGainStep){});
    // The attack starts from nothing: the first millisecond is far quieter than the end of the 20 ms attack.
    EXPECT_LT (rms (audio, (size_t) toFrame, at (0.001)), 0.3 * rms (audio, at (0.018), at (0.002)));
}

TEST_F (VoiceNotes, AllNotesOffReleasesAndWithNothingSoundingChangesOnlyTheStack)
{
    voice.noteOn (60, 0.8f);
    voice.noteOn (62, 0.8f);
    renderSeconds (voice, 0.3);
    voice.allNotesOff();
    EXPECT_TRUE (voice.getHeldNotes().empty());
    renderSeconds (voice, 0.4);
    EXPECT_TRUE (voice.isSilent());

    const auto before = voice.getState();
    voice.allNotesOff();
    voice.noteOff (62);
    EXPECT_EQ (voice.getState(), before);
}

//==============================================================================
// Idle voice, block splitting, determinism, every rate and block size

TEST (VoiceRender, IdleVoiceWritesExactZerosAndChangesNothing)
{
    ReedBoreVoice fresh;
    fresh.prepare (defaultRate);

    ReedBoreVoice ended;
    ended.prepare (defaultRate);
    ended.noteOn (70, 1.0f);
    renderSeconds (ended, 0.3);
    ended.noteOff (70);
    std::vector<float> scratch (5);
    while (!ended.isSilent())
        ended.render (scratch.data(), 5); // ends mid-frame
    ASSERT_NE (ended.getState().frameCounter, 0);

    for (auto* voice : {&fresh, &ended})
    {
        const auto before = voice->getState();
        for (const int n : {1, 7, 512, 4096})
        {
            std::vector<float> out ((size_t) n, 123.0f);
            voice->render (out.data(), n);
            EXPECT_TRUE (std::all_of (out.begin(), out.end(),
                                      [] (float x) { return x == 0.0f && !std::signbit (x); }));
        }
        EXPECT_EQ (voice->getState(), before);
    }
}

TEST (VoiceRender, EmptyOrNegativeLengthWritesNothingAndChangesNothing)
{
    ReedBoreVoice voice;
    voice.prepare (defaultRate);
    voice.noteOn (60, 0.8f);
    renderSeconds (voice, 0.01);
    const auto before = voice.getState();
    float guard = 7.0f;
    voice.render (&guard, 0);
    voice.render (&guard, -5);
    EXPECT_EQ (guard, 7.0f);
    EXPECT_EQ (voice.getState(), before);
}

namespace
{
// A performance with legato, re-attacks, releases, bends, breath and vibrato changes and a trill.
template <typename RenderFn> void playPhrase (ReedBoreVoice& voice, RenderFn&& renderFor)
{
    voice.settings.trillSemitones = 1.0f;
    voice.vibratoInput = 1.0f;
    voice.noteOn (60, 0.7f);
    renderFor (voice, 9000);
    voice.noteOn (63, 0.9f);
    voice.breathInput = 0.6f;
    renderFor (voice, 7001);
    voice.pitchBendSemitones = 1.3f;
    voice.noteOff (63);
    renderFor (voice, 5003);
    voice.settings.trillSemitones = 0.0f;
    voice.noteOff (60);
    renderFor (voice, 4000);
    voice.noteOn (65, 0.5f);
    voice.vibratoInput = 0.0f;
    renderFor (voice, 6007);
    voice.allNotesOff();
    renderFor (voice, 4000); // ends inside the release: splitting stays exact while sound lasts
}
} // namespace

TEST (VoiceRender, UnevenSplitsGiveTheSameSamplesAsWholeCalls)
{
    std::vector<float> whole, split;
    ReedBoreVoice a, b;
    a.prepare (defaultRate);
    b.prepare (defaultRate);

    playPhrase (a,
                [&] (ReedBoreVoice& v, int n)
                {
                    std::vector<float> out ((size_t) n);
                    v.render (out.data(), n);
                    whole.insert (whole.end(), out.begin(), out.end());
                });

    const int pattern[] = {1, 2, 3, 5, 7, 8, 9, 13, 64, 100, 511, 4096};
    size_t next = 0;
    playPhrase (b,
                [&] (ReedBoreVoice& v, int n)
                {
                    while (n > 0)
                    {
                        const int len = std::min (n, pattern[next++ % std::size (pattern)]);
                        std::vector<float> out ((size_t) len);
                        v.render (out.data(), len);
                        split.insert (split.end(), out.begin(), out.end());
                        n -= len;
                    }
                });

    ASSERT_EQ (whole.size(), split.size());
    EXPECT_TRUE (whole == split);
    EXPECT_EQ (a.getState(), b.getState());
}

TEST (VoiceRender, TwoVoicesFedTheSameEventsAreIdentical)
{
    std::vector<float> outA, outB;
    ReedBoreVoice a, b;
    a.prepare (44100.0);
    b.prepare (44100.0);
    auto collect = [] (std::vector<float>& into)
    {
        return [&into] (ReedBoreVoice& v, int n)
        {
            std::vector<float> out ((size_t) n);
            v.render (out.data(), n);
            into.insert (into.end(), out.begin(), out.end());
        };
    };
    playPhrase (a, collect (outA));
    playPhrase (b, collect (outB));
    EXPECT_TRUE (outA == outB);
    EXPECT_GT (rms (outA, 0, outA.size()), 0.01);
}

class VoiceAnyRate : public ::testing::TestWithParam<double>
{
};

TEST_P (VoiceAnyRate, RandomPlayingInRandomBlocksStaysFiniteAndBounded)
{
    const double sampleRate = GetParam();
    ReedBoreVoice voice;
    voice.prepare (sampleRate);
    std::mt19937 rng (1234u + (unsigned) sampleRate);
    auto uniform = [&rng] (float lo, float hi)
    { return std::uniform_real_distribution<float> (lo, hi) (rng); };

    std::vector<float> out (4096);
    float peak = 0.0f;
    int rendered = 0, sounding = 0;
    while (rendered < (int) (3.0 * sampleRate))
    {
        switch (rng() % 8)
        {
            case 0:
            case 1:
                voice.noteOn ((int) (rng() % 128), uniform (0.0f, 1.0f));
                break;
            case 2:
                voice.noteOff ((int) (rng() % 128));
                break;
            case 3:
                voice.allNotesOff();
                break;
            case 4:
                voice.breathInput = uniform (-0.5f, 2.0f);
                voice.vibratoInput = uniform (0.0f, 1.0f);
                voice.pitchBendSemitones = uniform (-2.0f, 2.0f);
                break;
            case 5:
            {
                ArticulationSettings s; // extremes of every time, including zero
                s.attackMs = (float) (rng() % 3) * 600.0f;
                s.releaseMs = (float) (rng() % 3) * 300.0f;
                s.glideMs = (float) (rng() % 2) * 35.0f;
                s.trillSemitones = (float) (rng() % 3);
                s.trillRepeats = (int) (rng() % 3);
                s.attackNoise = uniform (0.0f, 1.0f);
                s.a4Hz = uniform (420.0f, 460.0f);
                voice.settings = s;
                break;
            }
            default:
                break;
        }

        const int n = 1 + (int) (rng() % (rng() % 4 == 0 ? 4096u : 64u));
        voice.render (out.data(), n);
        for (int i = 0; i < n; ++i)
        {
            ASSERT_TRUE (std::isfinite (out[(size_t) i])) << "sample " << rendered + i;
            peak = std::max (peak, std::abs (out[(size_t) i]));
        }
        sounding += voice.isSilent() ? 0 : 1;
        rendered += n;
    }
    EXPECT_LT (peak, 4.0f);
    EXPECT_GT (peak, 0.01f) << "the voice played";
    EXPECT_GT (sounding, 0);
}

INSTANTIATE_TEST_SUITE_P (Rates, VoiceAnyRate,
                          ::testing::Values (8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 44100.0, 48000.0,
                                             88200.0, 96000.0, 176400.0, 192000.0),
                          [] (const auto& param) { return std::to_string ((int) param.param); });

//==============================================================================
// Held-note stack

TEST (VoiceHeldNotes, NoteNumbersBeyondMidiNeverGrowTheStackPast128)
{
    ReedBoreVoice voice;
    voice.prepare (defaultRate);
    for (int note = -100; note < 200; ++note)
        voice.noteOn (note, 0.5f);

    const auto& held = voice.getHeldNotes();
    ASSERT_EQ (held.size(), 128u);
    EXPECT_EQ (held.front().note, 72) << "the oldest keys were let go";
    EXPECT_EQ (held.back().note, 199);
}
