#include "ProcessorFixture.h"

#include "processor/ParameterTable.h"

#include <cmath>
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

// A mono output carries the two paths' left-right means, summed: exactly what the rings receive.
TEST_F (ProcessorMixTest, MonoOutputIsTheSumOfBothRings)
{
    prepare (44100.0, 300, 1);
    noteOn (67, 110);
    for (int b = 0; b < 4; ++b)
    {
        run (300);
        const auto synth = latestRing (processor->synthRing, processor->synthRingCount, 300);
        const auto reference = latestRing (processor->referenceRing, processor->referenceRingCount, 300);
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ (audio.getSample (0, i), reference[(size_t) i] + synth[(size_t) i]) << i;
    }
    EXPECT_GT (audio.getMagnitude (0, 0, 300), 0.001f);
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

// The parameter table as the host sees it: names, ranges, defaults and texts.
TEST (ProcessorParameters, TextsAndRangesFollowTheTable)
{
    TolvoProcessor processor;
    const auto& params = processor.getParameters();
    ASSERT_EQ (params.size(), (int) parameterTable.size());

    const char* defaultTexts[] = {"0.0 dB", "0.30", "446.0 Hz", "-6.0 dB"};
    for (size_t i = 0; i < parameterTable.size(); ++i)
    {
        const auto& spec = parameterTable[i];
        SCOPED_TRACE (spec.id);
        auto* p = dynamic_cast<juce::AudioParameterFloat*> (params[(int) i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), spec.id);
        EXPECT_EQ (p->getName (100), spec.name);
        EXPECT_EQ (p->range.start, spec.min);
        EXPECT_EQ (p->range.end, spec.max);
        EXPECT_FLOAT_EQ (p->get(), spec.defaultValue);
        EXPECT_EQ (p->getCurrentValueAsText(), defaultTexts[i]);
        // Linear ranges: the midpoint of the control is the midpoint of the range.
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (0.5f), (spec.min + spec.max) / 2.0f);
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
