#include "ProcessorFixture.h"
#include "RecordingFixtures.h"

#include "TestFolder.h"
#include "engine/ParameterTable.h"

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{
struct ArticulationSnapshot
{
    int type;
    bool autoVib, fastVib, continuous;
    int onceUsed, trill;
    bool operator== (const ArticulationSnapshot&) const = default;
};

ArticulationSnapshot snapshot (const TolvoProcessor& p)
{
    return {p.articulationType.load(), p.autoVibrato.load(),   p.fastVibrato.load(),
            p.trillContinuous.load(),  p.onceTrillUsed.load(), p.trillInterval.load()};
}

void restore (TolvoProcessor& p, const ArticulationSnapshot& s)
{
    p.articulationType = s.type;
    p.autoVibrato = s.autoVib;
    p.fastVibrato = s.fastVib;
    p.trillContinuous = s.continuous;
    p.onceTrillUsed = s.onceUsed;
    p.trillInterval = s.trill;
}

std::vector<float> channel (const juce::AudioBuffer<float>& b, int ch)
{
    return {b.getReadPointer (ch), b.getReadPointer (ch) + b.getNumSamples()};
}

std::vector<float> latestRing (const std::array<std::atomic<float>, TolvoProcessor::ringSize>& ring,
                               const std::atomic<int>& count, int numSamples)
{
    const auto k = (unsigned int) count.load (std::memory_order_acquire);
    std::vector<float> out ((size_t) numSamples);
    for (int j = 0; j < numSamples; ++j)
        out[(size_t) j] =
            ring[(k - (unsigned int) numSamples + (unsigned int) j) & TolvoProcessor::ringMask].load();
    return out;
}
} // namespace

using ProcessorMidiTest = ProcessorFixture;

// A note placed at sample p of a block sounds from p on, exactly as the same note placed at 0 would.
TEST_F (ProcessorMidiTest, NoteSoundsFromItsSamplePosition)
{
    constexpr int block = 512;
    const auto renderWithNoteAt = [this] (int position)
    {
        prepare (48000.0, block);
        run (2048); // let the 30 ms level ramp settle first
        noteOn (60, 100, position);
        run (block);
        auto first = channel (audio, 0);
        run (block);
        auto second = channel (audio, 0);
        first.insert (first.end(), second.begin(), second.end());
        return first;
    };

    const auto reference = renderWithNoteAt (0);
    ASSERT_GT (std::abs (reference[100]), 0.0f);

    for (const int p : {1, 7, 100, 511})
    {
        SCOPED_TRACE (p);
        const auto shifted = renderWithNoteAt (p);
        for (int i = 0; i < p; ++i)
            ASSERT_EQ (shifted[(size_t) i], 0.0f) << "sound before the note, at " << i;
        for (int i = p; i < 2 * block; ++i)
            ASSERT_EQ (shifted[(size_t) i], reference[(size_t) (i - p)]) << "at " << i;
    }
}

// Events stamped outside the block act at its edges: before 0 at 0, beyond the end after the block.
TEST_F (ProcessorMidiTest, EventPositionsAreClampedToTheBlock)
{
    prepare (48000.0, 256);
    run (256);
    noteOn (60, 100, 300);
    run (256);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (audio.getSample (0, i), 0.0f);
    EXPECT_FALSE (voice().isSilent()) << "the late note still starts, at the end of the block";
}

struct KeyswitchCase
{
    int note;
    void (*apply) (ArticulationSnapshot&);
};

class KeyswitchTest : public ProcessorFixture, public ::testing::WithParamInterface<KeyswitchCase>
{
};

// Every keyswitch changes exactly the state its row names, from the default state and from one
// where every field differs from what a keyswitch would set.
TEST_P (KeyswitchTest, ChangesExactlyItsOwnState)
{
    const auto& param = GetParam();
    const ArticulationSnapshot starts[] = {{0, true, false, true, 0, 0}, {1, false, true, false, 1, 1}};

    for (const auto& start : starts)
    {
        prepare (48000.0, 64);
        restore (*processor, start);
        run (64);
        noteOn (param.note, 90, 10);
        run (64);

        auto expected = start;
        param.apply (expected);
        EXPECT_EQ (snapshot (*processor), expected) << "keyswitch " << param.note;
        EXPECT_TRUE (voice().getHeldNotes().empty()) << "a keyswitch never plays";
        EXPECT_TRUE (voice().isSilent());
    }
}

INSTANTIATE_TEST_SUITE_P (
    AllNotesUpTo35, KeyswitchTest,
    ::testing::Values (KeyswitchCase{24, [] (ArticulationSnapshot& s) { s.type = 0; }},
                       KeyswitchCase{25, [] (ArticulationSnapshot& s) { s.type = 1; }},
                       KeyswitchCase{26, [] (ArticulationSnapshot& s) { s.type = 2; }},
                       KeyswitchCase{27, [] (ArticulationSnapshot& s) { s.autoVib = s.fastVib = true; }},
                       KeyswitchCase{28,
                                     [] (ArticulationSnapshot& s)
                                     {
                                         s.autoVib = true;
                                         s.fastVib = false;
                                     }},
                       KeyswitchCase{29, [] (ArticulationSnapshot& s) { s.autoVib = false; }},
                       KeyswitchCase{30,
                                     [] (ArticulationSnapshot& s)
                                     {
                                         s.trill = 1;
                                         s.onceUsed = 0;
                                     }},
                       KeyswitchCase{31,
                                     [] (ArticulationSnapshot& s)
                                     {
                                         s.trill = 2;
                                         s.onceUsed = 0;
                                     }},
                       KeyswitchCase{32, [] (ArticulationSnapshot& s) { s.trill = 0; }},
                       KeyswitchCase{33, [] (ArticulationSnapshot& s) { s.continuous = true; }},
                       KeyswitchCase{34, [] (ArticulationSnapshot& s) { s.continuous = false; }},
                       KeyswitchCase{0, [] (ArticulationSnapshot&) {}},
                       KeyswitchCase{12, [] (ArticulationSnapshot&) {}},
                       KeyswitchCase{23, [] (ArticulationSnapshot&) {}},
                       KeyswitchCase{35, [] (ArticulationSnapshot&) {}}),
    [] (const auto& testInfo) { return "note" + std::to_string (testInfo.param.note); });

// The keyswitch's effect reaches the voice's settings in the same block, at the event.
TEST_F (ProcessorMidiTest, KeyswitchRebuildsTheVoiceSettings)
{
    prepare (48000.0, 64);
    noteOn (26, 100, 5); // Short
    noteOn (27, 100, 6); // Fast vibrato
    run (64);
    EXPECT_EQ (voice().settings.attackMs, 60.0f);
    EXPECT_EQ (voice().settings.releaseMs, 120.0f);
    EXPECT_EQ (voice().settings.vibRateHz, 4.9f);
    EXPECT_EQ (voice().settings.vibDepthCents, 17.0f);
}

// The whole record the voice receives, for articulation states far apart, against the overrides
// written out by hand: Soft and Short attacks, Fast vibrato (with automatic vibrato on or off) scaled
// by the amount and speed factors, Once trills, the trill speed dividing the segment times but not
// the delay (and never by less than 0.1), an unknown type changing nothing, and "a4" as the tuning.
TEST_F (ProcessorMidiTest, ArticulationStateBecomesTheVoiceRecord)
{
    struct State
    {
        int type;
        bool autoVib, fastVib, continuous;
        int trill;
        float amount, speed, trillSpeed, a4;
    };
    const struct
    {
        const char* name;
        State state;
        void (*overrides) (ArticulationSettings&);
    } cases[] = {
        {"Soft, Fast, Once trill +1, factors",
         {1, true, true, false, 1, 1.5f, 0.5f, 1.25f, 432.0f},
         [] (ArticulationSettings& s)
         {
             s.attackMs = 250.0f;
             s.attackCurve = -0.4f;
             s.scoopCents = 25.0f;
             s.scoopMs = 350.0f;
             s.attackNoise = 0.1f;
             s.releaseMs = 250.0f;
             s.vibRateHz = 2.45f;
             s.vibDepthCents = 25.5f;
             s.vibDelayMs = 200.0f;
             s.vibFadeMs = 300.0f;
             s.trillSemitones = 1.0f;
             s.trillRepeats = 1;
             s.trillDelayMs = 160.0f;
             s.trillRiseMs = 12.8f;
             s.trillHoldMs = 52.8f;
             s.trillFallMs = 27.2f;
             s.trillGapMs = 27.2f;
             s.trillDipDb = 4.5f;
             s.trillAccentDb = 5.0f;
             s.trillLevelFloor = 0.875f;
             s.trillBrightDb = 13.0f;
             s.a4Hz = 432.0f;
         }},
        {"Short, Fast without auto vibrato, Continuous trill +2, slowest trill",
         {2, false, true, true, 2, 1.0f, 1.0f, 0.02f, 460.0f},
         [] (ArticulationSettings& s)
         {
             s.attackMs = 60.0f;
             s.attackCurve = 0.0f;
             s.scoopCents = 0.0f; // scoopMs keeps 900
             s.attackNoise = 0.5f;
             s.releaseMs = 120.0f;
             s.vibRateHz = 4.9f;
             s.vibDepthCents = 17.0f;
             s.vibDelayMs = 200.0f;
             s.vibFadeMs = 300.0f;
             s.trillSemitones = 2.0f;
             s.trillRepeats = 1000;
             s.trillRiseMs = 160.0f;
             s.trillHoldMs = 550.0f;
             s.trillFallMs = 340.0f;
             s.trillGapMs = 340.0f;
             s.a4Hz = 460.0f;
         }},
        {"unknown type, Auto vibrato scaled, no trill",
         {7, true, false, true, 0, 0.0f, 1.5f, 1.0f, 420.0f},
         [] (ArticulationSettings& s)
         {
             s.vibRateHz = 6.3f;
             s.vibDepthCents = 0.0f;
             s.a4Hz = 420.0f;
         }},
    };

    const std::pair<const char*, float ArticulationSettings::*> fields[] = {
        {"attackMs", &ArticulationSettings::attackMs},
        {"attackCurve", &ArticulationSettings::attackCurve},
        {"scoopCents", &ArticulationSettings::scoopCents},
        {"scoopMs", &ArticulationSettings::scoopMs},
        {"attackNoise", &ArticulationSettings::attackNoise},
        {"releaseMs", &ArticulationSettings::releaseMs},
        {"glideMs", &ArticulationSettings::glideMs},
        {"legatoDip", &ArticulationSettings::legatoDip},
        {"vibRateHz", &ArticulationSettings::vibRateHz},
        {"vibDepthCents", &ArticulationSettings::vibDepthCents},
        {"vibAmpMod", &ArticulationSettings::vibAmpMod},
        {"vibDelayMs", &ArticulationSettings::vibDelayMs},
        {"vibFadeMs", &ArticulationSettings::vibFadeMs},
        {"vibIrregularity", &ArticulationSettings::vibIrregularity},
        {"vibDepthSpread", &ArticulationSettings::vibDepthSpread},
        {"trillSemitones", &ArticulationSettings::trillSemitones},
        {"trillDelayMs", &ArticulationSettings::trillDelayMs},
        {"trillRiseMs", &ArticulationSettings::trillRiseMs},
        {"trillHoldMs", &ArticulationSettings::trillHoldMs},
        {"trillFallMs", &ArticulationSettings::trillFallMs},
        {"trillGapMs", &ArticulationSettings::trillGapMs},
        {"trillDipDb", &ArticulationSettings::trillDipDb},
        {"trillAccentDb", &ArticulationSettings::trillAccentDb},
        {"trillLevelFloor", &ArticulationSettings::trillLevelFloor},
        {"trillBrightDb", &ArticulationSettings::trillBrightDb},
        {"onsetBrightDelayMs", &ArticulationSettings::onsetBrightDelayMs},
        {"onsetBrightMs", &ArticulationSettings::onsetBrightMs},
        {"partialJitter", &ArticulationSettings::partialJitter},
        {"noiseLevel", &ArticulationSettings::noiseLevel},
        {"a4Hz", &ArticulationSettings::a4Hz},
        {"outputGain", &ArticulationSettings::outputGain},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        prepare (48000.0, 64);
        const auto& st = c.state;
        processor->articulationType = st.type;
        processor->autoVibrato = st.autoVib;
        processor->fastVibrato = st.fastVib;
        processor->trillContinuous = st.continuous;
        processor->trillInterval = st.trill;
        processor->vibratoAmount = st.amount;
        processor->vibratoSpeed = st.speed;
        processor->trillSpeed = st.trillSpeed;
        setParameter ("a4", st.a4);
        run (64);

        ArticulationSettings expected;
        c.overrides (expected);
        const auto& given = voice().settings;
        for (const auto& [name, field] : fields)
            EXPECT_NEAR (given.*field, expected.*field, 1e-4f * std::abs (expected.*field)) << name;
        EXPECT_EQ (given.trillRepeats, expected.trillRepeats);
    }
}

// A note-off and a note-on with velocity 0 both release their own note and no other.
TEST_F (ProcessorMidiTest, BothNoteOffFormsReleaseTheirNote)
{
    prepare (48000.0, 64);
    noteOn (60);
    noteOn (64, 100, 1);
    noteOn (67, 100, 2);
    run (64);
    noteOff (60, 3);
    noteOn (67, 0, 4);
    run (64);
    ASSERT_EQ (voice().getHeldNotes().size(), 1u);
    EXPECT_EQ (voice().getHeldNotes()[0].note, 64);
}

TEST_F (ProcessorMidiTest, KeyswitchNoteOffNeverReleasesASoundingNote)
{
    prepare (48000.0, 64);
    noteOn (60);
    noteOn (30, 100, 10);
    run (64);
    const auto before = snapshot (*processor);

    noteOff (30, 5);
    noteOn (31, 0, 6); // a note-on with velocity 0 is a note-off: no keyswitch either
    noteOff (24, 7);
    run (64);

    ASSERT_EQ (voice().getHeldNotes().size(), 1u);
    EXPECT_EQ (voice().getHeldNotes()[0].note, 60);
    EXPECT_EQ (snapshot (*processor), before);
}

// "Once": after a trill keyswitch only the next note is trilled, once; the note after clears it.
TEST_F (ProcessorMidiTest, OnceModeTrillsOnlyTheFirstFollowingNote)
{
    prepare (48000.0, 64);
    noteOn (34); // Once
    noteOn (31); // Trill +2
    run (64);

    const float expectedSemitones[] = {2.0f, 0.0f, 0.0f};
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (i);
        noteOn (60 + i, 100, 3);
        run (64);
        EXPECT_EQ (voice().settings.trillSemitones, expectedSemitones[i]);
        EXPECT_EQ (voice().settings.trillRepeats, 1);
        EXPECT_EQ (voice().settings.trillHoldMs, 66.0f);
    }
}

TEST_F (ProcessorMidiTest, ContinuousTrillLastsUntilCleared)
{
    prepare (48000.0, 64);
    noteOn (30); // Trill +1, Continuous by default
    run (64);
    for (int i = 0; i < 3; ++i)
    {
        noteOn (60 + i);
        run (64);
        EXPECT_EQ (voice().settings.trillSemitones, 1.0f);
        EXPECT_EQ (voice().settings.trillRepeats, 1000);
    }
    noteOn (32);
    noteOn (64, 100, 1);
    run (64);
    EXPECT_EQ (voice().settings.trillSemitones, 0.0f);
}

TEST_F (ProcessorMidiTest, PitchWheelSpansTwoSemitonesEachWay)
{
    const struct
    {
        int value;
        float semitones;
    } cases[] = {{0, -2.0f}, {8192, 0.0f}, {16383, 8191.0f / 8192.0f * 2.0f}, {4096, -1.0f}};

    prepare (48000.0, 64);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        midi.addEvent (juce::MidiMessage::pitchWheel (3, c.value), 0);
        run (64);
        EXPECT_EQ (voice().pitchBendSemitones, c.semitones);
    }
}

// Breath from the mod wheel and expression: 0.05 at wheel 0, 1.4 at full wheel and expression.
TEST_F (ProcessorMidiTest, ModWheelAndExpressionSetBreathAndVibrato)
{
    const struct
    {
        int wheel, expression;
        float breath, vibrato;
    } cases[] = {{0, 127, 0.05f, 0.5f},
                 {127, 127, 1.4f, 1.0f},
                 {127, 0, 0.0f, 1.0f},
                 {64, 127, std::pow (64.0f / 127.0f, 0.55f) * 1.35f + 0.05f, 64.0f / 127.0f * 0.5f + 0.5f}};

    prepare (48000.0, 64);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.wheel);
        controller (1, c.wheel, 2);
        controller (11, c.expression, 3);
        run (64);
        EXPECT_NEAR (voice().breathInput, c.breath, 1e-6f);
        EXPECT_NEAR (voice().vibratoInput, c.vibrato, 1e-6f);
        EXPECT_FLOAT_EQ (processor->modWheel.load(), (float) c.wheel / 127.0f);
    }

    noteOn (29); // vibrato off
    run (64);
    EXPECT_EQ (voice().vibratoInput, 0.0f);
}

TEST_F (ProcessorMidiTest, AllNotesOffAndAllSoundOffReleaseTheVoice)
{
    for (const int cc : {120, 123})
    {
        SCOPED_TRACE (cc);
        prepare (48000.0, 64);
        noteOn (60);
        noteOn (64, 100, 1);
        controller (7, 10, 2); // other controllers do nothing
        run (64);
        ASSERT_EQ (voice().getHeldNotes().size(), 2u);
        controller (cc, 0, 10);
        run (64);
        EXPECT_TRUE (voice().getHeldNotes().empty());
    }
}

using ProcessorMixTest = ProcessorFixture;

// "level" at its bottom silences the synthesizer path exactly, output and ring alike.
TEST_F (ProcessorMixTest, MinimumLevelGivesExactSilence)
{
    prepare (48000.0, 512);
    setParameter ("level", -48.0f);
    noteOn (60, 127);
    const int referenceCountBefore = processor->referenceRingCount.load();
    for (int b = 0; b < 20; ++b)
    {
        run (512);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ (audio.getSample (ch, i), 0.0f);
    }
    EXPECT_FALSE (voice().isSilent()) << "the voice itself plays on";
    for (const float s : latestRing (processor->synthRing, processor->synthRingCount, 10240))
        ASSERT_EQ (s, 0.0f);
    EXPECT_EQ (processor->referenceRingCount.load() - referenceCountBefore, 20 * 512);
}

// A mono output carries the two paths' left-right means, summed: exactly what the rings receive,
// with a stereo recording playing beside the note.
TEST_F (ProcessorMixTest, MonoOutputIsTheSumOfBothRings)
{
    const auto file = uniqueTemporaryPath ("tolvo-mono", ".wav");
    ASSERT_TRUE (recordings::write (file, recordings::Format::wav, 44100.0, 2, 1.0,
                                    [] (int ch, int i)
                                    { return ch == 0 ? 0.4f * std::sin (0.05f * (float) i) : -0.1f; }));

    prepare (44100.0, 300, 1);
    processor->setNonRealtime (true); // the recording is read in the block, so it sounds at once
    ASSERT_TRUE (processor->loadReference (file));
    processor->transport.start();
    noteOn (67, 110);
    float referencePeak = 0.0f, synthPeak = 0.0f;
    for (int b = 0; b < 4; ++b)
    {
        run (300);
        const auto synth = latestRing (processor->synthRing, processor->synthRingCount, 300);
        const auto reference = latestRing (processor->referenceRing, processor->referenceRingCount, 300);
        for (int i = 0; i < 300; ++i)
        {
            ASSERT_EQ (audio.getSample (0, i), reference[(size_t) i] + synth[(size_t) i]) << i;
            referencePeak = std::max (referencePeak, std::abs (reference[(size_t) i]));
            synthPeak = std::max (synthPeak, std::abs (synth[(size_t) i]));
        }
    }
    EXPECT_GT (referencePeak, 0.01f);
    EXPECT_GT (synthPeak, 0.001f);
    processor.reset();
    file.deleteFile();
}

// In stereo the ring holds the mean of the two output channels.
TEST_F (ProcessorMixTest, SynthRingHoldsTheStereoMean)
{
    prepare (48000.0, 256);
    noteOn (62, 100);
    for (int b = 0; b < 8; ++b)
        run (256);
    const auto synth = latestRing (processor->synthRing, processor->synthRingCount, 256);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (synth[(size_t) i], (audio.getSample (0, i) + audio.getSample (1, i)) * 0.5f);
    EXPECT_EQ (processor->synthRingCount.load(), 8 * 256);
}

// Right after prepareToPlay the master gain rises linearly from 0 over floor(0.03 s x rate) samples.
TEST_F (ProcessorMixTest, FirstBlockRampsUpFromSilence)
{
    for (const double rate : {44100.0, 48000.0})
    {
        SCOPED_TRACE (rate);
        const int rampLength = (int) std::floor (0.03 * rate);
        const int block = 2048;

        // The same note, once straight after prepareToPlay and once after a silent block has let the
        // gain settle: the silent block leaves the voice and the room as they were.
        prepare (rate, block);
        noteOn (72, 127);
        run (block);
        const auto ramped = channel (audio, 0);

        prepare (rate, block);
        run (block);
        noteOn (72, 127);
        run (block);
        const auto settled = channel (audio, 0);

        for (int i = 0; i < block; ++i)
        {
            const double expectedGain = i < rampLength ? (i + 1.0) / rampLength : 1.0;
            ASSERT_NEAR (ramped[(size_t) i], settled[(size_t) i] * expectedGain,
                         1e-4 * std::abs (settled[(size_t) i]) + 1e-12)
                << "at " << i;
        }
        EXPECT_GT (std::abs (settled[(size_t) rampLength]), 0.0f);
    }
}

// Before the room's pre-delay the output is the dry voice alone, scaled by the dry gain:
// 2.51 at room 0, 1.47 at 0.3, 1 at 0.5, 0.53 at 1.
TEST_F (ProcessorMixTest, DryGainFollowsTheRoomAmount)
{
    const auto firstMilliseconds = [this] (float room)
    {
        prepare (48000.0, 512);
        setParameter ("room", room);
        run (512);
        noteOn (60, 127);
        run (512); // 10.7 ms, inside the 14 ms pre-delay
        return channel (audio, 0);
    };

    const auto unity = firstMilliseconds (0.5f);
    const struct
    {
        float room, dryGain;
    } cases[] = {{0.0f, 2.512f}, {0.3f, 1.4721f}, {1.0f, 0.5327f}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.room);
        const auto out = firstMilliseconds (c.room);
        double num = 0.0, den = 0.0;
        for (size_t i = 0; i < out.size(); ++i)
        {
            num += (double) out[i] * unity[i];
            den += (double) unity[i] * unity[i];
        }
        ASSERT_GT (den, 0.0);
        EXPECT_NEAR (num / den, c.dryGain, 0.001);
    }
}

// A host that delivers more samples than it announced gets the same sound as one that announced it.
TEST_F (ProcessorMixTest, OversizedBlockGrowsInsteadOfFailing)
{
    prepare (48000.0, 1024);
    noteOn (60);
    run (1000);
    const auto expected = channel (audio, 1);

    prepare (48000.0, 64);
    noteOn (60);
    run (1000);
    EXPECT_EQ (channel (audio, 1), expected);
}

// A host that forgets prepareToPlay still gets sound, at the 48 kHz the processor starts out with.
TEST_F (ProcessorMixTest, BlockBeforePrepareIsSafe)
{
    processor = std::make_unique<TolvoProcessor>();
    audio.setSize (2, 4800);
    noteOn (60, 120);
    run (4800);
    EXPECT_GT (audio.getMagnitude (0, 4800), 0.001f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 4800; ++i)
            ASSERT_TRUE (std::isfinite (audio.getSample (ch, i)));
}

// A host that asks for a rate of 0, a negative one or no number at all keeps the last good
// preparation: the note still sounds, and nothing that is not a number reaches the output.
TEST_F (ProcessorMixTest, ImpossibleRateKeepsTheLastGoodPreparation)
{
    for (const double rate : {0.0, -48000.0, std::nan (""), std::numeric_limits<double>::infinity()})
    {
        SCOPED_TRACE (rate);
        prepare (44100.0, 512);
        processor->prepareToPlay (rate, 512);
        EXPECT_EQ (processor->currentSampleRate.load(), 44100.0);
        noteOn (60, 120);
        run (512);
        for (int b = 0; b < 8; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    ASSERT_TRUE (std::isfinite (audio.getSample (ch, i))) << "block " << b;
            run (512);
        }
        EXPECT_GT (audio.getMagnitude (0, 512), 0.001f);
    }
}

// The parameter table as the host sees it: names, ranges, defaults and texts; then the playing
// controls after the four, the three choices offering their keyswitches' names.
TEST (ProcessorParameters, TextsAndRangesFollowTheTable)
{
    TolvoProcessor processor;
    const auto& params = processor.getParameters();
    ASSERT_EQ (params.size(), (int) (parameterTable.size() + playingParameterTable.size()));

    const struct
    {
        const char* id;
        const char* name;
        const char* defaultText;
        std::vector<const char*> options; // empty for a factor from min to max
        float min, max;
    } playing[] = {
        {"vibratoAmount", "Vibrato amount", "1.00", {}, 0.0f, 2.0f},
        {"vibratoSpeed", "Vibrato speed", "1.00", {}, 0.5f, 1.5f},
        {"trillSpeed", "Trill speed", "1.00", {}, 0.5f, 1.5f},
        {"attack", "Attack", "Swell", {"Swell", "Soft", "Short"}, 0, 0},
        {"vibrato", "Vibrato", "Auto", {"Auto", "Fast", "Off"}, 0, 0},
        {"trill", "Trill", "No trill", {"No trill", "Trill +1", "Trill +2"}, 0, 0},
    };
    for (size_t i = 0; i < std::size (playing); ++i)
    {
        const auto& c = playing[i];
        SCOPED_TRACE (c.id);
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[(int) (parameterTable.size() + i)]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), c.id);
        EXPECT_EQ (p->getName (100), c.name);
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_EQ (p->getCurrentValueAsText(), c.defaultText);
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p))
        {
            ASSERT_EQ (choice->choices.size(), (int) c.options.size());
            for (size_t k = 0; k < c.options.size(); ++k)
                EXPECT_EQ (choice->choices[(int) k], c.options[k]);
        }
        else
        {
            ASSERT_TRUE (c.options.empty());
            EXPECT_EQ (p->getNormalisableRange().start, c.min);
            EXPECT_EQ (p->getNormalisableRange().end, c.max);
        }
    }

    const char* defaultTexts[] = {"0.0 dB", "0.30", "446.0 Hz", "-6.0 dB"};
    for (size_t i = 0; i < parameterTable.size(); ++i)
    {
        const auto& row = parameterTable[i];
        SCOPED_TRACE (row.id);
        auto* p = dynamic_cast<juce::AudioParameterFloat*> (params[(int) i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), row.id);
        EXPECT_EQ (p->getName (100), row.name);
        EXPECT_EQ (p->range.start, row.min);
        EXPECT_EQ (p->range.end, row.max);
        EXPECT_FLOAT_EQ (p->get(), row.defaultValue);
        EXPECT_EQ (p->getCurrentValueAsText(), defaultTexts[i]);
        // Linear ranges: the midpoint of the control is the midpoint of the range.
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (0.5f), (row.min + row.max) / 2.0f);
    }

    auto* room = processor.parameters.getParameter ("room");
    auto* a4 = processor.parameters.getParameter ("a4");
    auto* level = processor.parameters.getParameter ("level");
    EXPECT_EQ (room->getText (room->convertTo0to1 (0.3f), 0), "0.30");
    EXPECT_FLOAT_EQ (a4->convertFrom0to1 (a4->getValueForText ("440 Hz")), 440.0f);
    EXPECT_FLOAT_EQ (level->convertFrom0to1 (level->getValueForText ("-12 dB")), -12.0f);
    EXPECT_FLOAT_EQ (level->convertFrom0to1 (level->getValueForText ("loud")), 0.0f);
    EXPECT_FLOAT_EQ (a4->convertFrom0to1 (a4->getValueForText ("tuned")), 420.0f)
        << "0 Hz, clamped to the range";
}

TEST (ProcessorFrame, AcceptsMonoAndStereoOutputOnly)
{
    TolvoProcessor processor;
    const struct
    {
        juce::AudioChannelSet set;
        bool accepted;
    } cases[] = {
        {juce::AudioChannelSet::stereo(), true},        {juce::AudioChannelSet::mono(), true},
        {juce::AudioChannelSet::disabled(), false},     {juce::AudioChannelSet::createLCR(), false},
        {juce::AudioChannelSet::quadraphonic(), false}, {juce::AudioChannelSet::create5point1(), false}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.set.getDescription());
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (c.set);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted);
    }

    EXPECT_EQ (processor.getTotalNumInputChannels(), 0);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getTailLengthSeconds(), 4.0);
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
}

// A silent block skips the room once its input has been silent for 90 s. That is exact only if the
// tail has by then decayed to all zeros: after a loud burst and just 60 s of silence, the room must
// already answer a new sound exactly as a freshly cleared room does.
TEST (ProcessorRoomTail, DecaysToExactZerosLongBeforeTheRoomIsSkipped)
{
    juce::ScopedNoDenormals noDenormals;
    for (const double rate : {8000.0, 48000.0, 192000.0})
    {
        SCOPED_TRACE (rate);
        RoomReverb decayed, fresh;
        for (auto* room : {&decayed, &fresh})
        {
            room->prepare (rate);
            room->update ({3.5f, 7000.0f, 14.0f, 1.0f});
        }

        std::vector<float> in (4096), left (4096), right (4096), freshLeft (4096), freshRight (4096);
        std::mt19937 rng (7);
        std::uniform_real_distribution<float> loud (-20.0f, 20.0f);
        for (int done = 0; done < (int) rate; done += 4096) // one second of a very loud noise burst
        {
            for (auto& x : in)
                x = loud (rng);
            decayed.process (in.data(), left.data(), right.data(), 4096);
        }
        std::fill (in.begin(), in.end(), 0.0f);
        for (std::int64_t done = 0; done < (std::int64_t) (60.0 * rate); done += 4096)
            decayed.process (in.data(), left.data(), right.data(), 4096);

        in[0] = 1.0f;
        for (int block = 0; block < (int) (rate * 2.0 / 4096.0); ++block)
        {
            decayed.process (in.data(), left.data(), right.data(), 4096);
            fresh.process (in.data(), freshLeft.data(), freshRight.data(), 4096);
            in[0] = 0.0f;
            ASSERT_EQ (left, freshLeft) << "block " << block;
            ASSERT_EQ (right, freshRight) << "block " << block;
        }
    }
}
