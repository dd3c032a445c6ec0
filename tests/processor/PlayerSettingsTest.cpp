// The session kept with the state: a processor restored from another's state plays the same notes the
// same way, brings back its recording with the A-B loop, says when that recording is gone, keeps what
// it has for states saved before the session was kept, and refuses a state whose session is damaged.

#include "RecordingFixtures.h"
#include "TestFolder.h"
#include "processor/TolvoProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#ifndef TOLVO_STATE_FIXTURE
#error "TOLVO_STATE_FIXTURE must name the committed state blob"
#endif

namespace
{
juce::MemoryBlock stateOf (TolvoProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

void restore (TolvoProcessor& p, const juce::MemoryBlock& blob)
{
    p.setStateInformation (blob.getData(), (int) blob.getSize());
}

juce::MemoryBlock blobOf (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    if (const auto xml = juce::parseXML (xmlText))
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

float level (TolvoProcessor& p)
{
    return p.parameters.getRawParameterValue ("level")->load();
}

// A player's choices far from the defaults: short attack, fast vibrato, a whole-tone trill, a strong
// breath and every factor moved.
void setUnusualSession (TolvoProcessor& p)
{
    p.articulationType = toInt (AttackType::shortAttack);
    p.autoVibrato = true;
    p.fastVibrato = true;
    p.trillInterval = 2;
    p.trillContinuous = true;
    p.modWheel = 0.85f;
    p.vibratoAmount = 1.7f;
    p.vibratoSpeed = 1.3f;
    p.trillSpeed = 0.7f;
}

// One held A4 from a freshly prepared processor, 1.5 s at 48 kHz, left channel.
std::vector<float> playHeldNote (TolvoProcessor& p)
{
    constexpr int block = 512;
    p.setRateAndBufferSizeDetails (48000.0, block);
    p.prepareToPlay (48000.0, block);
    juce::AudioBuffer<float> audio (2, block);
    std::vector<float> out;
    for (int b = 0; b < 140; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), 0);
        audio.clear();
        p.processBlock (audio, midi);
        out.insert (out.end(), audio.getReadPointer (0), audio.getReadPointer (0) + block);
    }
    return out;
}

float largestDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    float largest = 0.0f;
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        largest = std::max (largest, std::abs (a[i] - b[i]));
    return largest;
}

class PlayerSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = uniqueTemporaryPath ("tolvo-session");
        ASSERT_TRUE (folder.createDirectory());
        recording = folder.getChildFile ("clarinet take.wav");
        ASSERT_TRUE (recordings::writeSine (recording, recordings::Format::wav, 48000.0, 1, 3.0, 440.0));
    }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File folder, recording;
};
} // namespace

// The articulation and the four sliders all shape the sound: a processor restored from the state
// renders the same note sample for sample, where a fresh one sounds clearly different.
TEST_F (PlayerSettingsTest, RestoredProcessorPlaysTheNoteAsTheOneThatSavedIt)
{
    TolvoProcessor source;
    setUnusualSession (source);
    const auto blob = stateOf (source);

    TolvoProcessor restored;
    restore (restored, blob);
    EXPECT_EQ (restored.currentSession(), source.currentSession());

    TolvoProcessor fresh;
    const auto expected = playHeldNote (source);
    EXPECT_EQ (largestDifference (playHeldNote (restored), expected), 0.0f);
    EXPECT_GT (largestDifference (playHeldNote (fresh), expected), 0.05f);
}

// The recording comes back with its A-B points and loop switch; once the file is gone, the state still
// loads everything else and the processor names the missing file for the transport row.
TEST_F (PlayerSettingsTest, RecordingAndLoopComeBackOnlyWhileTheFileIsThere)
{
    // Both processors that read the recording are gone before it is deleted: Windows keeps an open
    // file in place until its last reader lets go.
    juce::MemoryBlock blob;
    ArticulationChoice sourceArticulation;
    {
    TolvoProcessor source;
    setUnusualSession (source);
    ASSERT_TRUE (source.loadReference (recording));
    source.loopStart = 0.75;
    source.loopEnd = 2.25;
    source.loopEnabled = true;
    source.parameters.getParameter ("level")->setValueNotifyingHost (
        source.parameters.getParameter ("level")->convertTo0to1 (-18.0f));
    blob = stateOf (source);
    sourceArticulation = source.currentSession().articulation;

    TolvoProcessor restored;
    restore (restored, blob);
    EXPECT_EQ (restored.referenceName, "clarinet take.wav");
    EXPECT_DOUBLE_EQ (restored.loopStart.load(), 0.75);
    EXPECT_DOUBLE_EQ (restored.loopEnd.load(), 2.25);
    EXPECT_TRUE (restored.loopEnabled.load());
    EXPECT_TRUE (restored.referenceNotice.isEmpty());

    // The restored loop plays: started past B, the transport is heading back to A within a block or two.
    restored.prepareToPlay (48000.0, 512);
    restored.transport.setPosition (2.3);
    restored.referencePlayer.play();
    juce::AudioBuffer<float> audio (2, 512);
    for (int b = 0; b < 8; ++b)
    {
        juce::MidiBuffer midi;
        restored.processBlock (audio, midi);
    }
    EXPECT_LT (restored.transport.getCurrentPosition(), 1.0);
    }

    ASSERT_TRUE (recording.deleteFile());
    TolvoProcessor later;
    restore (later, blob);
    EXPECT_FLOAT_EQ (level (later), -18.0f);
    EXPECT_EQ (later.currentSession().articulation, sourceArticulation);
    EXPECT_TRUE (later.referenceName.isEmpty());
    EXPECT_TRUE (later.referenceNotice.contains (recording.getFullPathName())) << later.referenceNotice;
    EXPECT_TRUE (later.referenceNotice.contains ("no such file")) << later.referenceNotice;

    // Loading a recording by hand clears the notice.
    ASSERT_TRUE (recordings::writeSine (recording, recordings::Format::wav, 48000.0, 1, 1.0, 440.0));
    ASSERT_TRUE (later.loadReference (recording));
    EXPECT_TRUE (later.referenceNotice.isEmpty());

    // A recording shortened since the state was saved keeps its loop inside it.
    TolvoProcessor shortened;
    restore (shortened, blob);
    EXPECT_DOUBLE_EQ (shortened.loopStart.load(), 0.75);
    EXPECT_DOUBLE_EQ (shortened.loopEnd.load(), 1.0);
}

// States saved before the session was kept (the committed fixture among them) load their parameters
// and leave everything the player has set as it is.
TEST_F (PlayerSettingsTest, OlderStatesKeepTheCurrentSession)
{
    juce::MemoryBlock fixture;
    ASSERT_TRUE (juce::File (TOLVO_STATE_FIXTURE).loadFileAsData (fixture));
    const auto older = blobOf (R"(<?xml version="1.0" encoding="UTF-8"?><Tolvo spectrumVisible="1">)"
                               R"(<PARAM id="level" value="-7.0"/></Tolvo>)");

    for (const auto& [name, blob, expectedLevel] :
         {std::tuple{"fixture", fixture, -9.5f}, std::tuple{"no session", older, -7.0f}})
    {
        SCOPED_TRACE (name);
        TolvoProcessor processor;
        setUnusualSession (processor);
        ASSERT_TRUE (processor.loadReference (recording));
        processor.loopStart = 1.0;
        processor.loopEnabled = true;
        const auto before = processor.currentSession();
        restore (processor, blob);
        EXPECT_FLOAT_EQ (level (processor), expectedLevel);
        EXPECT_EQ (processor.currentSession(), before);
    }
}

// A session attribute that is not exactly a number, a choice or a full path within range refuses the
// whole state, parameters included; the same document with a good value loads.
TEST_F (PlayerSettingsTest, DamagedSessionRefusesTheWholeState)
{
    const struct
    {
        const char* attribute;
        const char* value;
    } cases[] = {
        {"modWheel", "1.5"},          {"modWheel", "nan"},           {"modWheel", "1e999"},
        {"modWheel", " 0.5"},         {"modWheel", "0.5x"},          {"modWheel", ""},
        {"modWheel", "0x1p-2"},       {"vibratoAmount", "-0.1"},     {"vibratoSpeed", "0.49"},
        {"trillSpeed", "inf"},        {"articulationType", "3"},     {"articulationType", "-1"},
        {"articulationType", "1.0"},  {"trillInterval", "99999999999"}, {"autoVibrato", "true"},
        {"fastVibrato", "2"},         {"trillContinuous", ""},       {"loopEnabled", "yes"},
        {"loopStart", "-1"},          {"loopEnd", "1e300"},          {"referenceFile", "take.wav"},
        {"referenceFile", ""},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.attribute) + "=\"" + c.value + "\"");
        TolvoProcessor processor;
        setUnusualSession (processor);
        const auto before = processor.currentSession();
        const float levelBefore = level (processor);
        const auto blob = blobOf (juce::String (R"(<?xml version="1.0" encoding="UTF-8"?><Tolvo articulationType="1" )") +
                                  c.attribute + "=\"" + c.value + R"("><PARAM id="level" value="-20.0"/></Tolvo>)");
        restore (processor, blob);
        EXPECT_EQ (level (processor), levelBefore);
        EXPECT_EQ (processor.currentSession(), before);
    }

    TolvoProcessor processor;
    restore (processor, blobOf (R"(<?xml version="1.0" encoding="UTF-8"?><Tolvo modWheel="0.25" )"
                                R"(trillInterval="1"><PARAM id="level" value="-20.0"/></Tolvo>)"));
    EXPECT_FLOAT_EQ (level (processor), -20.0f);
    EXPECT_FLOAT_EQ (processor.modWheel.load(), 0.25f);
    EXPECT_EQ (processor.trillInterval.load(), 1);
}

// A change computed from a view of the settings that MIDI has since moved on from hands on only what
// it changed: the wheel and the attack the player's controller set meanwhile stay as it set them.
TEST (PlayerSettingsChange, HandsOnOnlyTheFieldsItChanged)
{
    TolvoProcessor processor;
    processor.prepareToPlay (48000.0, 64);
    const auto before = processor.engine->settingsNow();

    juce::AudioBuffer<float> audio (2, 64);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 127), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 26, (juce::uint8) 100), 1); // D1: "Short"
    processor.processBlock (audio, midi);
    ASSERT_FLOAT_EQ (processor.modWheel.load(), 1.0f);

    auto after = before;
    after.vibratoAmount = 1.5f;
    processor.engine->storeChanged (before, after);
    EXPECT_FLOAT_EQ (processor.modWheel.load(), 1.0f);
    EXPECT_EQ (processor.articulationType.load(), toInt (AttackType::shortAttack));
    EXPECT_FLOAT_EQ (processor.vibratoAmount.load(), 1.5f);

    // The processor's own call reads what plays now, and a wind set-up out of range is not taken.
    processor.changeSettings (
        [] (PlayerSettings& s)
        {
            s.trillSpeed = 0.75f;
            s.wind.bendRange = 99.0f;
        });
    const auto now = processor.currentSession();
    EXPECT_FLOAT_EQ (now.trillSpeed, 0.75f);
    EXPECT_FLOAT_EQ (now.modWheel, 1.0f);
    EXPECT_EQ (now.wind, WindSettings{});

    // A trill chosen anew waits for its note again in "Once" mode.
    processor.changeSettings (
        [] (PlayerSettings& s)
        {
            s.articulation.trillContinuous = false;
            s.articulation.trillInterval = 2;
        });
    processor.onceTrillUsed.store (1);
    processor.changeSettings ([] (PlayerSettings& s) { s.articulation.trillInterval = 1; });
    EXPECT_EQ (processor.onceTrillUsed.load(), 0);
}
