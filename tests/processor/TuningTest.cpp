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

namespace
{
using Bytes = std::vector<std::uint8_t>;

// F0 7F 7F 08 02 program count [key xx yy zz]... F7: keys retuned at once, as a controller sends them.
Bytes singleNoteChange (std::initializer_list<std::array<std::uint8_t, 4>> changes)
{
    Bytes bytes{0xf0, 0x7f, 0x7f, 0x08, 0x02, 0x00, (std::uint8_t) changes.size()};
    for (const auto& change : changes)
        for (const auto byte : change)
            bytes.push_back (byte);
    bytes.push_back (0xf7);
    return bytes;
}

// The three bytes of a pitch: the semitone below it and 14 bits of a semitone above.
std::array<std::uint8_t, 3> pitchBytes (double pitch)
{
    const int semitone = (int) std::floor (pitch);
    const int fraction = (int) std::lround ((pitch - semitone) * 16384.0);
    return {(std::uint8_t) semitone, (std::uint8_t) (fraction >> 7), (std::uint8_t) (fraction & 0x7f)};
}

// F0 7E 7F 08 08|09 ff gg hh [offsets] F7 for every channel: cents from equal temperament, C first.
Bytes scaleOctave (const std::array<double, 12>& cents, bool twoBytes)
{
    Bytes bytes{0xf0, 0x7e, 0x7f, 0x08, (std::uint8_t) (twoBytes ? 0x09 : 0x08), 0x03, 0x7f, 0x7f};
    for (const double c : cents)
    {
        if (twoBytes)
        {
            const int value = (int) std::lround (8192.0 + c * 8192.0 / 100.0);
            bytes.push_back ((std::uint8_t) (std::min (value, 16383) >> 7));
            bytes.push_back ((std::uint8_t) (std::min (value, 16383) & 0x7f));
        }
        else
            bytes.push_back ((std::uint8_t) (64 + (int) c));
    }
    bytes.push_back (0xf7);
    return bytes;
}

// F0 7E 7F 08 01 program name[16] [xx yy zz]*128 checksum F7, every key at `pitchOf (key)`.
template <typename PitchOf>
Bytes bulkDump (PitchOf pitchOf)
{
    Bytes bytes{0xf0, 0x7e, 0x7f, 0x08, 0x01, 0x05};
    for (const char c : std::string ("quarter sharp   "))
        bytes.push_back ((std::uint8_t) c);
    for (int key = 0; key < 128; ++key)
    {
        for (const auto byte : pitchBytes (pitchOf (key)))
            bytes.push_back (byte);
    }
    std::uint8_t checksum = 0;
    for (size_t i = 1; i < bytes.size(); ++i)
        checksum ^= bytes[i];
    bytes.push_back (checksum & 0x7f);
    bytes.push_back (0xf7);
    return bytes;
}

class TuningMessagesTest : public TuningTest
{
protected:
    void send (const Bytes& bytes, int position = 0) { midi.addEvent (bytes.data(), (int) bytes.size(), position); }

    // The pitch the held key now plays at, as the processor handed it to the voice.
    float heldPitch() const
    {
        const auto& held = voice().getHeldNotes();
        return held.empty() ? -1000.0f : held.back().pitch;
    }

    // The pitch `key` plays at when struck after `message`.
    float pitchAfter (const Bytes& message, int key)
    {
        fresh();
        processor->followTuningMessages = true;
        send (message);
        run (block);
        noteOn (key);
        run (block);
        return heldPitch();
    }
};
} // namespace

TEST_F (TuningMessagesTest, ASingleNoteChangeRetunesAHeldNoteAtItsSamplePosition)
{
    // Key 60 held, then retuned to 62.25 at sample 300 of the fourth block: up to that sample the output
    // is the untouched note's, bit for bit, and the voice heads for the new pitch from there.
    const int position = 300;
    const auto perform = [this, position] (bool retune)
    {
        fresh();
        processor->followTuningMessages = true;
        noteOn (60);
        std::vector<float> out;
        for (int b = 0; b < 200; ++b)
        {
            if (retune && b == 3)
            {
                const auto p = pitchBytes (62.25);
                send (singleNoteChange ({{60, p[0], p[1], p[2]}}), position);
            }
            run (block);
            out.insert (out.end(), audio.getReadPointer (0), audio.getReadPointer (0) + block);
        }
        return out;
    };
    const auto plain = perform (false);
    const auto retuned = perform (true);
    const auto firstDifference = std::mismatch (plain.begin(), plain.end(), retuned.begin()).first - plain.begin();
    EXPECT_GE (firstDifference, 3 * block + position);
    EXPECT_LT (firstDifference, 3 * block + position + 2 * ReedBoreVoice::samplesPerFrame);
    EXPECT_FLOAT_EQ (heldPitch(), 62.25f);

    // The note settles at the new pitch: measured against key 62 played plainly.
    fresh();
    const double equal62 = pitchOf (playNote (62));
    const double expected = equal62 * std::pow (2.0, 0.25 / 12.0);
    EXPECT_NEAR (cents (pitchOf (retuned), expected), 0.0, 0.5);
}

TEST_F (TuningMessagesTest, ScaleOctaveMessagesInBothFormsAndTheBulkDumpRetuneEveryOctave)
{
    std::array<double, 12> offsets{};
    offsets[0] = 50.0;  // every C a quarter tone sharp
    offsets[7] = -14.0; // every G 14 cents flat
    for (const bool twoBytes : {false, true})
    {
        SCOPED_TRACE (twoBytes ? "2-byte" : "1-byte");
        const auto message = scaleOctave (offsets, twoBytes);
        const double step = twoBytes ? 100.0 / 8192.0 : 1.0; // the form's resolution in cents
        EXPECT_NEAR (pitchAfter (message, 60), 60.5, step / 100.0);
        EXPECT_NEAR (pitchAfter (message, 84), 84.5, step / 100.0);
        EXPECT_NEAR (pitchAfter (message, 67), 66.86, step / 100.0);
        EXPECT_NEAR (pitchAfter (message, 62), 62.0, 1e-6);
    }

    // The dump sets each key on its own; 7F 7F 7F leaves a key as it was.
    auto dump = bulkDump ([] (int key) { return key + 0.5; });
    EXPECT_NEAR (pitchAfter (dump, 64), 64.5, 1e-4);
    EXPECT_NEAR (pitchAfter (dump, 100), 100.5, 1e-4);
    const size_t key70 = 22 + 3 * 70;
    std::fill_n (dump.begin() + (long) key70, 3, 0x7f);
    dump[dump.size() - 2] = 0;
    for (size_t i = 1; i < dump.size() - 2; ++i)
        dump[dump.size() - 2] ^= dump[i];
    EXPECT_FLOAT_EQ (pitchAfter (dump, 70), 70.0f);
    EXPECT_NEAR (pitchAfter (dump, 71), 71.5, 1e-4);
}

TEST_F (TuningMessagesTest, MalformedTruncatedOrUnfollowedMessagesChangeNothing)
{
    const auto p = pitchBytes (61.5);
    const auto good = singleNoteChange ({{60, p[0], p[1], p[2]}});
    auto countLies = good;
    countLies[6] = 2;
    auto statusInside = good;
    statusInside[8] = 0x90;
    auto noEnd = good;
    noEnd.pop_back();
    auto nonRealTime = good;
    nonRealTime[1] = 0x7e; // the single-note change is a real-time message
    auto otherStandard = good;
    otherStandard[3] = 0x09;
    auto badChecksum = bulkDump ([] (int key) { return key + 0.5; });
    badChecksum[badChecksum.size() - 2] ^= 0x01;
    auto shortDump = bulkDump ([] (int key) { return key + 0.5; });
    shortDump.erase (shortDump.end() - 5, shortDump.end() - 2);
    std::array<double, 12> offsets{};
    offsets.fill (30.0);
    auto elevenOffsets = scaleOctave (offsets, false);
    elevenOffsets.erase (elevenOffsets.end() - 2);
    auto noChannels = scaleOctave (offsets, true);
    noChannels[5] = noChannels[6] = noChannels[7] = 0;
    const Bytes cutAfterHeader{0xf0, 0x7f, 0x7f, 0x08, 0x02, 0xf7};
    const Bytes onlyStart{0xf0};

    const struct
    {
        const char* what;
        Bytes message;
    } cases[] = {
        {"a count that lies", countLies},      {"a status byte inside", statusInside},
        {"no end byte", noEnd},                {"a single-note change marked non-real-time", nonRealTime},
        {"another standard's message", otherStandard}, {"a dump with a wrong checksum", badChecksum},
        {"a dump cut short", shortDump},       {"eleven offsets", elevenOffsets},
        {"a message for no channel", noChannels}, {"cut after the header", cutAfterHeader},
        {"a lone start byte", onlyStart},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_FLOAT_EQ (pitchAfter (c.message, 60), 60.0f);
    }

    // The good message retunes only while the player follows tuning messages.
    EXPECT_NEAR (pitchAfter (good, 60), 61.5, 1e-4);
    fresh();
    send (good);
    run (block);
    noteOn (60);
    run (block);
    EXPECT_FLOAT_EQ (heldPitch(), 60.0f);
}
