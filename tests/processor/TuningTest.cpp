// Scales and keyboard maps as a player hears them: the pitch of each note measured on the processor's
// output against the frequency worked out by hand from the files, equal temperament unchanged to the
// bit, keyswitches and the demo untouched, and the tuning kept in the state.

#include "PitchEstimate.h"
#include "ProcessorFixture.h"
#include "RecordingFixtures.h"
#include "TestFolder.h"

#include <cmath>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 480;

std::string equalScale (int steps)
{
    std::string text = std::to_string (steps) + " equal steps\n" + std::to_string (steps) + "\n";
    for (int k = 1; k <= steps; ++k)
        text += std::to_string (1200.0 * k / steps) + "\n"; // "63.157895": cents with a point
    return text;
}

// 5-limit just intonation, every degree a ratio.
constexpr const char* justScale = "! just.scl\n5-limit just intonation\n12\n16/15\n9/8\n6/5\n5/4\n4/3\n45/32\n"
                                  "3/2\n8/5\n5/3\n9/5\n15/8\n2/1\n";
constexpr double justRatios[] = {1.0, 16.0 / 15, 9.0 / 8, 6.0 / 5, 5.0 / 4, 4.0 / 3, 45.0 / 32,
                                 3.0 / 2, 8.0 / 5, 5.0 / 3, 9.0 / 5, 15.0 / 8};

// Seven keys to the octave from middle C (keys 60-66 play C D E F G A B of the just scale, the third
// key left out), keys 48 to 84 only, the reference moved to key 61 (D) at 297 Hz.
constexpr const char* sevenKeyMap = "! seven.kbm\n7\n48\n84\n60\n61\n297.0\n12\n0\n2\nx\n5\n7\n9\n11\n";

double cents (double measured, double expected)
{
    return 1200.0 * std::log2 (measured / expected);
}

class TuningTest : public ProcessorFixture
{
protected:
    void fresh()
    {
        prepare (rate, block);
        setParameter ("room", 0.0f);
        setParameter ("a4", 440.0f);
        processor->autoVibrato = false; // a steady pitch to measure
    }

    // The left channel of one note held for `seconds`, then released into silence.
    std::vector<float> playNote (int key, double seconds = 1.6)
    {
        std::vector<float> out;
        noteOn (key, 100);
        const int blocks = (int) (seconds * rate / block);
        for (int b = 0; b < blocks; ++b)
        {
            run (block);
            out.insert (out.end(), audio.getReadPointer (0), audio.getReadPointer (0) + block);
        }
        noteOff (key);
        for (int b = 0; b < (int) (rate / block); ++b)
            run (block);
        return out;
    }

    // The held note's pitch after its attack and scoop have settled.
    static double pitchOf (const std::vector<float>& samples)
    {
        const auto from = (size_t) (0.6 * rate);
        return autocorrelationPitch (samples.data() + from, (int) (samples.size() - from), rate);
    }

    // The voice wanders by a few cents by itself, the same wander in every fresh processor: each note
    // is measured against the equal-tempered key nearest it, played the same way without a tuning,
    // whose frequency is known.
    double measuredHz (int key, double expectedHz)
    {
        const double a4 = processor->parameters.getRawParameterValue ("a4")->load();
        const double nearest = std::round (69.0 + 12.0 * std::log2 (expectedHz / a4));
        const auto scale = processor->tuning().scaleText;
        const auto map = processor->tuning().keyboardMapText;

        fresh();
        setParameter ("a4", (float) a4);
        const double equalHz = a4 * std::pow (2.0, (nearest - 69.0) / 12.0);
        const double equalMeasured = pitchOf (playNote ((int) nearest));

        fresh();
        setParameter ("a4", (float) a4);
        EXPECT_TRUE (processor->setTuning (scale, map));
        return pitchOf (playNote (key)) * equalHz / equalMeasured;
    }

    double peak (const std::vector<float>& samples)
    {
        float highest = 0.0f;
        for (const float s : samples)
            highest = std::max (highest, std::abs (s));
        return highest;
    }

    // A phrase with legato, bends, keyswitches and a transposition, for comparing whole renders.
    std::vector<float> phrase()
    {
        std::vector<float> out;
        for (int step = 0; step < 64; ++step)
        {
            if (step % 8 == 0)
                noteOn (48 + step / 2, 70 + step / 2);
            if (step % 8 == 5)
                noteOn (24 + step / 8 % 11, 100); // keyswitches
            if (step % 8 == 6)
                noteOff (48 + (step - 6) / 2);
            if (step == 30)
                processor->setWindSettings ({{}, 2.0f, 1, -3});
            midi.addEvent (juce::MidiMessage::pitchWheel (1, 8192 + 60 * (step % 16)), block / 3);
            run (block);
            out.insert (out.end(), audio.getReadPointer (0), audio.getReadPointer (0) + block);
            out.insert (out.end(), audio.getReadPointer (1), audio.getReadPointer (1) + block);
        }
        return out;
    }
};
} // namespace

TEST_F (TuningTest, TwelveEqualStepsPlayEveryBitAsEqualTemperamentDoes)
{
    // At the instrument's own A4 of 446 Hz, as a player finds it, and with the map that lays twelve keys
    // out from middle C with A4 at 440 Hz written out in full.
    prepare (rate, block);
    const auto untuned = phrase();
    const char* standardMap = "12\n0\n127\n60\n69\n440.0\n12\n0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n";
    for (const auto& map : {juce::String(), juce::String (standardMap)})
    {
        SCOPED_TRACE (map.isEmpty() ? "scale alone" : "with the standard map");
        prepare (rate, block);
        ASSERT_TRUE (processor->setTuning (equalScale (12), map));
        EXPECT_EQ (phrase(), untuned);
    }
    prepare (rate, block);
    ASSERT_TRUE (processor->setTuning (equalScale (19), {}));
    ASSERT_TRUE (processor->setTuning ({}, {})); // "Equal temperament"
    EXPECT_EQ (phrase(), untuned);
}

TEST_F (TuningTest, EachNoteSoundsAtTheFrequencyWorkedOutFromTheFiles)
{
    struct Case
    {
        const char* what;
        std::string scale;
        const char* map;
        float a4;
        int key;
        double expectedHz;
    };
    const double justC = 440.0 / (5.0 / 3.0);  // key 69 plays the sixth, 5/3, at 440 Hz
    const double mapC = 297.0 / (9.0 / 8.0);    // key 61 plays the second, 9/8, at 297 Hz
    const auto nineteen = [] (int key) { return 440.0 * std::pow (2.0, (key - 69) / 19.0); };
    const Case cases[] = {
        {"19 equal: A4", equalScale (19), "", 440.0f, 69, 440.0},
        {"19 equal: middle C", equalScale (19), "", 440.0f, 60, nineteen (60)},
        {"19 equal: a step above", equalScale (19), "", 440.0f, 61, nineteen (61)},
        {"19 equal: next period", equalScale (19), "", 440.0f, 79, nineteen (79)},
        {"19 equal: below", equalScale (19), "", 440.0f, 52, nineteen (52)},
        {"just: C", justScale, "", 440.0f, 60, justC},
        {"just: E", justScale, "", 440.0f, 64, justC * justRatios[4]},
        {"just: G", justScale, "", 440.0f, 67, justC * justRatios[7]},
        {"just: B flat", justScale, "", 440.0f, 70, justC * justRatios[10]},
        {"just: C above", justScale, "", 440.0f, 72, 2.0 * justC},
        {"just: B below", justScale, "", 440.0f, 59, justC / 2.0 * justRatios[11]},
        {"map: C", justScale, sevenKeyMap, 440.0f, 60, mapC},
        {"map: D, the reference", justScale, sevenKeyMap, 440.0f, 61, 297.0},
        {"map: F", justScale, sevenKeyMap, 440.0f, 63, mapC * 4.0 / 3.0},
        {"map: B", justScale, sevenKeyMap, 440.0f, 66, mapC * 15.0 / 8.0},
        {"map: C an octave up", justScale, sevenKeyMap, 440.0f, 67, 2.0 * mapC},
        {"map: D an octave up", justScale, sevenKeyMap, 440.0f, 68, 2.0 * 297.0},
        {"map: B below", justScale, sevenKeyMap, 440.0f, 59, mapC / 2.0 * 15.0 / 8.0},
        {"map: G below", justScale, sevenKeyMap, 440.0f, 57, mapC / 2.0 * 3.0 / 2.0},
        // "a4" scales the map's frequencies as it scales equal temperament.
        {"map: D at A4 446", justScale, sevenKeyMap, 446.0f, 61, 297.0 * 446.0 / 440.0},
        {"19 equal at A4 430", equalScale (19), "", 430.0f, 64, nineteen (64) * 430.0 / 440.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        fresh();
        setParameter ("a4", c.a4);
        ASSERT_TRUE (processor->setTuning (c.scale, c.map));
        const double m = measuredHz (c.key, c.expectedHz);
        EXPECT_NEAR (cents (m, c.expectedHz), 0.0, 0.5);
    }
}

TEST_F (TuningTest, KeysTheMapLeavesOutPlayNothing)
{
    // The map's third key (62, and 69 an octave up) and the keys outside 48..84 are silent; their
    // neighbours sound.
    for (const int key : {62, 69, 47, 85, 40})
    {
        SCOPED_TRACE (key);
        fresh();
        ASSERT_TRUE (processor->setTuning (justScale, sevenKeyMap));
        EXPECT_EQ (peak (playNote (key, 0.5)), 0.0);
        EXPECT_TRUE (voice().getHeldNotes().empty());
    }
    fresh();
    ASSERT_TRUE (processor->setTuning (justScale, sevenKeyMap));
    EXPECT_GT (peak (playNote (63, 0.5)), 0.01);

    // Lifting a silent key while another sounds leaves that one playing.
    fresh();
    ASSERT_TRUE (processor->setTuning (justScale, sevenKeyMap));
    noteOn (60);
    noteOn (62);
    run (block);
    noteOff (62);
    run (block);
    ASSERT_EQ (voice().getHeldNotes().size(), 1u);
    EXPECT_EQ (voice().getHeldNotes()[0].note, 60);
}

TEST_F (TuningTest, KeyswitchesStayAsPlayedAndTranspositionComesFirst)
{
    // A map that leaves every key below 48 out: the keyswitches still switch.
    fresh();
    ASSERT_TRUE (processor->setTuning (justScale, sevenKeyMap));
    noteOn (26); // "Short"
    run (block);
    EXPECT_EQ (processor->articulationType.load(), toInt (AttackType::shortAttack));

    // Key 58 transposed up an octave and down two semitones is key 68: D an octave above the reference.
    processor->setWindSettings ({{}, 2.0f, 1, -2});
    noteOn (58);
    run (block);
    ASSERT_EQ (voice().getHeldNotes().size(), 1u);
    EXPECT_EQ (voice().getHeldNotes()[0].note, 68);
    const double expected = 69.0 + 12.0 * std::log2 (2.0 * 297.0 / 440.0);
    EXPECT_NEAR (voice().getHeldNotes()[0].pitch, expected, 1e-4);
}

TEST_F (TuningTest, TheDemoAnswersAtTheRecordingsPitch)
{
    const auto folder = uniqueTemporaryPath ("tolvo-tuning-demo");
    ASSERT_TRUE (folder.createDirectory());
    const auto recording = folder.getChildFile ("ramp.wav");
    ASSERT_TRUE (recordings::writeTimeRamp (recording, rate, 6.0));

    fresh();
    processor->setNonRealtime (true);
    ASSERT_TRUE (processor->loadReference (recording));
    ASSERT_TRUE (processor->setTuning (equalScale (19), {}));
    processor->demoCommand = toInt (DemoCommand::start);
    int notesHeard = 0;
    for (int b = 0; b < (int) (14 * rate / block) && notesHeard < 200; ++b)
    {
        run (block);
        if (processor->demoState.load() == toInt (DemoState::answering))
            for (const auto& held : voice().getHeldNotes())
            {
                EXPECT_EQ (held.pitch, (float) held.note);
                ++notesHeard;
            }
    }
    EXPECT_GT (notesHeard, 0);
    folder.deleteRecursively();
}

TEST_F (TuningTest, TheTuningTravelsInTheStateAndADamagedOneRefusesTheWholeState)
{
    fresh();
    ASSERT_TRUE (processor->setTuning (justScale, sevenKeyMap));
    processor->followTuningMessages = true;
    setParameter ("level", -12.0f);
    juce::MemoryBlock saved;
    processor->getStateInformation (saved);

    TolvoProcessor restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (restored.tuning().scaleText, juce::String (justScale));
    EXPECT_EQ (restored.tuning().keyboardMapText, juce::String (sevenKeyMap));
    EXPECT_EQ (restored.tuning().name, "5-limit just intonation");
    EXPECT_EQ (restored.tuning().table, processor->tuning().table);
    EXPECT_TRUE (restored.followTuningMessages.load());

    // A state without a tuning (an old one, or one in equal temperament) plays equal temperament.
    TolvoProcessor plain;
    juce::MemoryBlock equal;
    plain.getStateInformation (equal);
    juce::MemoryBlock fixture;
    ASSERT_TRUE (juce::File (TOLVO_STATE_FIXTURE).loadFileAsData (fixture));
    for (const auto* old : {&equal, &fixture})
    {
        TolvoProcessor target;
        ASSERT_TRUE (target.setTuning (justScale, {}));
        target.followTuningMessages = true;
        target.setStateInformation (old->getData(), (int) old->getSize());
        EXPECT_TRUE (target.tuning().isEqualTemperament());
        EXPECT_EQ (target.tuning().table, TuningTable());
        EXPECT_FALSE (target.followTuningMessages.load());
    }

    // The same state with its scale's count made to lie, its map's frequency zeroed, or an empty
    // tuning attribute: refused whole, the level and the tuning as they were.
    const auto xml = juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (saved.getData()) + 8,
                                                             (int) saved.getSize() - 9));
    ASSERT_NE (xml, nullptr);
    const auto damaged = [&xml] (const char* attribute, const juce::String& value)
    {
        auto copy = std::make_unique<juce::XmlElement> (*xml);
        copy->setAttribute (attribute, value);
        juce::MemoryBlock blob;
        juce::AudioProcessor::copyXmlToBinary (*copy, blob);
        return blob;
    };
    const juce::MemoryBlock blobs[] = {
        damaged ("tuningScale", juce::String (justScale).replace ("\n12\n", "\n13\n")),
        damaged ("tuningKeyboardMap", juce::String (sevenKeyMap).replace ("297.0", "0.0")),
        damaged ("tuningScale", ""),
        damaged ("followTuningMessages", "2"),
    };
    for (const auto& blob : blobs)
    {
        TolvoProcessor target;
        ASSERT_TRUE (target.setTuning (equalScale (19), {}));
        target.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (target.tuning().scaleText, juce::String (equalScale (19)));
        EXPECT_FLOAT_EQ (target.parameters.getRawParameterValue ("level")->load(), 0.0f);
        juce::String reason;
        EXPECT_FALSE (TolvoProcessor::isState (blob.getData(), (int) blob.getSize(), &reason));
    }
}

TEST_F (TuningTest, ARefusedFileChangesNothing)
{
    const auto folder = uniqueTemporaryPath ("tolvo-tuning-refused");
    ASSERT_TRUE (folder.createDirectory());
    const auto write = [&folder] (const char* name, const std::string& text)
    {
        const auto file = folder.getChildFile (name);
        file.replaceWithData (text.data(), text.size());
        return file;
    };
    const juce::File scales[] = {write ("lying.scl", "x\n3\n100.0\n"), write ("zero.scl", "x\n1\n0/1\n"),
                                 write ("huge.scl", "x\n1\n1.0e30\n"), folder};
    const juce::File maps[] = {write ("short.kbm", "12\n0\n127\n"), write ("word.kbm", "12\n0\n127\n60\n69\nA\n12\n")};

    fresh();
    ASSERT_TRUE (processor->setTuning (justScale, sevenKeyMap));
    const auto before = processor->tuning();
    for (const auto& file : scales)
    {
        SCOPED_TRACE (file.getFileName().toStdString());
        juce::String reason;
        EXPECT_FALSE (processor->loadScale (file, &reason));
        EXPECT_TRUE (reason.isNotEmpty() && !reason.containsChar ('\n')) << reason;
    }
    for (const auto& file : maps)
    {
        SCOPED_TRACE (file.getFileName().toStdString());
        juce::String reason;
        EXPECT_FALSE (processor->loadKeyboardMap (file, &reason));
        EXPECT_TRUE (reason.isNotEmpty() && !reason.containsChar ('\n')) << reason;
    }
    EXPECT_EQ (processor->tuning().scaleText, before.scaleText);
    EXPECT_EQ (processor->tuning().keyboardMapText, before.keyboardMapText);
    EXPECT_EQ (processor->tuning().table, before.table);

    // A good map file goes in beside the scale.
    juce::String reason;
    EXPECT_TRUE (processor->loadKeyboardMap (write ("linear.kbm", "0\n0\n127\n60\n69\n440.0\n0\n"), &reason)) << reason;
    EXPECT_EQ (processor->tuning().scaleText, before.scaleText);
    folder.deleteRecursively();
}
