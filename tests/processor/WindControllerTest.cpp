// The wind player's settings measured on the sound: the pitch under a full bend at each bend range
// and after a transposition, the level a breath response gives at mid pressure, silence below its
// start, and the finer steps of a 14-bit breath; that nothing changes while none is chosen; and the
// settings' way through the state.

#include "PitchEstimate.h"
#include "ProcessorFixture.h"

#include <cmath>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 256;

class WindControllerTest : public ProcessorFixture
{
protected:
    void SetUp() override
    {
        prepare (rate, block);
        setParameter ("room", 0.0f);
        processor->autoVibrato = false; // a steady pitch to measure
    }

    // The left channel over `blocks` blocks, the first carrying whatever MIDI was added.
    std::vector<float> render (int blocks)
    {
        std::vector<float> out;
        for (int b = 0; b < blocks; ++b)
        {
            run (block);
            out.insert (out.end(), audio.getReadPointer (0), audio.getReadPointer (0) + block);
        }
        return out;
    }

    double pitchOfLastHalf (const std::vector<float>& samples)
    {
        const auto half = samples.size() / 2;
        return autocorrelationPitch (samples.data() + half, (int) half, rate);
    }

    static double rms (const std::vector<float>& samples, size_t from)
    {
        double sum = 0.0;
        for (size_t i = from; i < samples.size(); ++i)
            sum += (double) samples[i] * samples[i];
        return std::sqrt (sum / (double) (samples.size() - from));
    }

    void registeredParameter (int high, int low, int coarse, int fine = -1)
    {
        controller (101, high);
        controller (100, low);
        controller (6, coarse);
        if (fine >= 0)
            controller (38, fine);
    }
};
} // namespace

TEST_F (WindControllerTest, MessagesForNothingChosenLeaveEverySampleAsItWas)
{
    // The same performance twice, the second with fine parts that follow no coarse part, registered and
    // non-registered parameters other than the bend range, and a cleared choice before data entry.
    const auto perform = [this] (bool withOthers)
    {
        prepare (rate, block);
        std::vector<float> out;
        for (int step = 0; step < 48; ++step)
        {
            if (withOthers && step == 0)
            {
                controller (33, 90);
                controller (34, 12);
                controller (43, 64);
                registeredParameter (0, 1, 70, 3); // fine tuning: not read
                controller (99, 0);
                controller (98, 0);
                controller (6, 24); // data entry for a non-registered parameter
                registeredParameter (127, 127, 12);
            }
            if (step % 8 == 0)
                noteOn (24 + step, 90); // keyswitches, then notes up the range
            if (step % 8 == 4)
                noteOff (24 + step - 4);
            controller (1, (step * 5) % 128);
            controller (11, 127 - step);
            midi.addEvent (juce::MidiMessage::pitchWheel (1, 8192 + step * 100), block / 2);
            run (block);
            out.insert (out.end(), audio.getReadPointer (0), audio.getReadPointer (0) + block);
        }
        return out;
    };
    EXPECT_EQ (perform (true), perform (false));
    EXPECT_EQ (processor->windSettings(), WindSettings{});
}

TEST_F (WindControllerTest, AFullBendRisesByTheRangeRegisteredParameterZeroSets)
{
    struct Case
    {
        int semitones, cents;
    };
    // The voice's own intonation is what it is: the bend is measured against the same note unbent.
    noteOn (48);
    const double unbent = pitchOfLastHalf (render (60));
    for (const auto c : {Case{1, 0}, Case{2, 0}, Case{7, 0}, Case{12, 50}, Case{24, 0}})
    {
        SCOPED_TRACE (c.semitones);
        SetUp();
        registeredParameter (0, 0, c.semitones, c.cents);
        midi.addEvent (juce::MidiMessage::pitchWheel (1, 16383), 0);
        noteOn (48);
        const double range = c.semitones + c.cents / 100.0;
        const double expected = unbent * std::pow (2.0, range * 8191.0 / 8192.0 / 12.0);
        EXPECT_NEAR (pitchOfLastHalf (render (60)), expected, expected * 0.002);
        EXPECT_FLOAT_EQ (processor->bendRange.load(), (float) range);
    }
}

TEST_F (WindControllerTest, PlayedNotesSoundTransposedAndKeyswitchesStayAsPlayed)
{
    // Note 48 played an octave up and two semitones down sounds as note 58 does untransposed.
    noteOn (58);
    const double untransposed = pitchOfLastHalf (render (60));
    SetUp();
    processor->setWindSettings ({{}, 2.0f, 1, -2});
    noteOn (48);
    EXPECT_NEAR (pitchOfLastHalf (render (60)), untransposed, untransposed * 0.002);

    // The transposition changes while the key is held: lifting it still ends the note it sounded.
    processor->setWindSettings ({{}, 2.0f, -1, 0});
    noteOff (48);
    const auto tail = render (400);
    EXPECT_LT (rms (tail, tail.size() - 4800), 1.0e-4);

    // Note 26 is a keyswitch (short attack): it stays one under any transposition and makes no sound.
    processor->articulationType = toInt (AttackType::swell);
    noteOn (26);
    const auto after = render (20);
    EXPECT_EQ (processor->articulationType.load(), toInt (AttackType::shortAttack));
    EXPECT_LT (rms (after, 0), 1.0e-4);
}

TEST_F (WindControllerTest, TheCurveSetsTheLevelAtMidPressureAndNothingSoundsBelowTheStart)
{
    const auto levelAt = [this] (float curve, int pressure)
    {
        SetUp();
        processor->setWindSettings ({{0.2f, 1.0f, curve, 1.0f}, 2.0f, 0, 0});
        controller (1, pressure);
        noteOn (60);
        const auto samples = render (80);
        return rms (samples, samples.size() / 2);
    };
    const double soft = levelAt (-1.0f, 76), linear = levelAt (0.0f, 76), hard = levelAt (1.0f, 76);
    std::printf ("level at pressure 76/127, window 0.2-1: soft %.1f dB, linear %.1f dB, hard %.1f dB\n",
                 20.0 * std::log10 (soft), 20.0 * std::log10 (linear), 20.0 * std::log10 (hard));
    EXPECT_GT (20.0 * std::log10 (soft / linear), 3.0);
    EXPECT_GT (20.0 * std::log10 (linear / hard), 3.0);
    EXPECT_LT (levelAt (0.0f, 20), 1.0e-6); // 20/127 lies below the start, 0.2
    EXPECT_GT (levelAt (0.0f, 32), 1.0e-4);
}

TEST_F (WindControllerTest, AFineBreathPartMakesSmallerStepsThanTheCoarsePartAlone)
{
    // A slow swell over two seconds, sent once a block: the largest rise from one block to the next of
    // the level the breath asks of the voice (20 dB a unit of breath). The voice glides its level toward
    // each new breath, so the steps are read where they go in.
    const auto largestStep = [this] (bool fine)
    {
        SetUp();
        processor->setBreathSource (BreathSource::breathCC2);
        controller (2, 40);
        noteOn (60);
        render (40);
        double largest = 0.0, previous = 0.0;
        const int blocks = 375;
        for (int b = 0; b < blocks; ++b)
        {
            const double value = 40.0 + 40.0 * b / blocks; // coarse steps of one every ~9 blocks
            const int coarse = (int) value;
            controller (2, coarse);
            if (fine)
                controller (34, (int) ((value - coarse) * 128.0));
            render (1);
            const double level = 20.0 * voice().breathInput;
            if (b > 0)
                largest = std::max (largest, level - previous);
            previous = level;
        }
        return largest;
    };
    const double coarseStep = largestStep (false), fineStep = largestStep (true);
    std::printf ("largest block-to-block breath level step over the swell: 7-bit %.4f dB, 14-bit %.4f dB\n",
                 coarseStep, fineStep);
    EXPECT_LT (fineStep, coarseStep * 0.25);
}

TEST_F (WindControllerTest, SettingsTravelWithTheStateAndBadOnesAreRefusedWhole)
{
    const WindSettings chosen{{0.1f, 0.9f, -0.5f, 0.8f}, 7.0f, -1, 3};
    processor->setWindSettings (chosen);
    juce::MemoryBlock saved;
    processor->getStateInformation (saved);

    TolvoProcessor restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (restored.windSettings(), chosen);

    // A state without the settings (saved with the defaults, or before they existed) brings the defaults.
    TolvoProcessor plain;
    juce::MemoryBlock defaults;
    plain.getStateInformation (defaults);
    EXPECT_EQ (juce::String::createStringFromData (defaults.getData(), (int) defaults.getSize()).contains ("bendRange"),
               false);
    restored.setStateInformation (defaults.getData(), (int) defaults.getSize());
    EXPECT_EQ (restored.windSettings(), WindSettings{});

    struct Bad
    {
        const char* attribute;
        const char* value;
    };
    for (const auto bad : {Bad{"bendRange", "0.5"}, Bad{"bendRange", "25"}, Bad{"transposeOctaves", "3"},
                           Bad{"transposeSemitones", "1.5"}, Bad{"breathCurve", "nan"}, Bad{"breathStart", "0.9"}})
    {
        SCOPED_TRACE (bad.attribute);
        auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        ASSERT_NE (xml, nullptr);
        xml->setAttribute (bad.attribute, bad.value); // breathStart 0.9 with full 0.9 closes the window
        juce::MemoryBlock blob;
        juce::AudioProcessor::copyXmlToBinary (*xml, blob);
        TolvoProcessor target;
        target.setWindSettings ({{}, 5.0f, 0, 0});
        target.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (target.windSettings().bendRange, 5.0f);
    }
}

TEST (WindSetups, EachIsValidAndFoundByItsWordAndItsSettings)
{
    for (const auto& setup : windSetups)
    {
        SCOPED_TRACE (setup.word);
        EXPECT_TRUE (setup.settings.isValid());
        EXPECT_EQ (windSetupNamed (setup.word), &setup);
        EXPECT_EQ (windSetupMatching (setup.source, setup.settings), &setup);
    }
    EXPECT_EQ (windSetupMatching (BreathSource::modWheel, WindSettings{}), nullptr);
    EXPECT_EQ (windSetupNamed ("nothing"), nullptr);
}
