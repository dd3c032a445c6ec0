// The playing controls as host parameters: a host's move reaches the articulation atomics at the next
// block, what the editor, MIDI and the demo write reaches the host, neither undoes the other, and
// projects recall them, also those saved before they were parameters.

#include "ProcessorFixture.h"

#include <cmath>

namespace
{
class PlayingParametersTest : public ProcessorFixture
{
protected:
    void SetUp() override { prepare (48000.0, 256); }

    // What a host's automation lane or its own control does.
    void hostSets (const char* id, float value)
    {
        auto* parameter = processor->parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    float hostSees (const char* id) const { return processor->parameters.getRawParameterValue (id)->load(); }
};
} // namespace

TEST_F (PlayingParametersTest, AHostMoveReachesTheAtomicsAtTheNextBlock)
{
    hostSets ("vibratoAmount", 0.25f);
    hostSets ("vibratoSpeed", 1.4f);
    hostSets ("trillSpeed", 0.6f);
    hostSets ("attack", 2.0f);
    hostSets ("vibrato", 2.0f); // "Off"
    hostSets ("trill", 2.0f);   // "Trill +2"
    processor->onceTrillUsed = 1;
    EXPECT_FLOAT_EQ (processor->vibratoAmount.load(), 1.0f) << "nothing changes until a block runs";
    run (256);
    EXPECT_FLOAT_EQ (processor->vibratoAmount.load(), 0.25f);
    EXPECT_FLOAT_EQ (processor->vibratoSpeed.load(), 1.4f);
    EXPECT_FLOAT_EQ (processor->trillSpeed.load(), 0.6f);
    EXPECT_EQ (processor->articulationType.load(), toInt (AttackType::shortAttack));
    EXPECT_FALSE (processor->autoVibrato.load());
    EXPECT_EQ (processor->trillInterval.load(), 2);
    EXPECT_EQ (processor->onceTrillUsed.load(), 0) << "a trill chosen re-arms the Once rule, as its keyswitch does";

    // "Fast" as the keyswitch D#1 sets it; a parameter the host leaves alone leaves its atomic alone.
    processor->vibratoAmount = 1.9f;
    hostSets ("vibrato", 1.0f);
    run (256);
    EXPECT_TRUE (processor->autoVibrato.load() && processor->fastVibrato.load());
    EXPECT_FLOAT_EQ (processor->vibratoAmount.load(), 1.9f);
}

TEST_F (PlayingParametersTest, WhatTheEditorAndMidiWriteReachesTheHostAndIsNotTakenBack)
{
    // The editor's slider and a MIDI keyswitch write the atomics; the host sees them once published.
    processor->vibratoAmount = 1.7f;
    noteOn (25); // C#1, "Soft"
    noteOn (31); // G1, "Trill +2"
    run (256);
    processor->publishPlayingControls();
    EXPECT_NEAR (hostSees ("vibratoAmount"), 1.7f, 1e-6f);
    EXPECT_FLOAT_EQ (hostSees ("attack"), 1.0f);
    EXPECT_FLOAT_EQ (hostSees ("trill"), 2.0f);

    // The slider moves on before the next block: the published value coming back is no host move.
    processor->vibratoAmount = 0.4f;
    run (256);
    EXPECT_FLOAT_EQ (processor->vibratoAmount.load(), 0.4f);
    processor->publishPlayingControls();
    run (256);
    EXPECT_NEAR (hostSees ("vibratoAmount"), 0.4f, 1e-6f);
    EXPECT_FLOAT_EQ (processor->vibratoAmount.load(), 0.4f);

    // A host move wins over the atomic, even when the message thread publishes before the block takes it.
    hostSets ("vibratoAmount", 1.2f);
    processor->publishPlayingControls();
    EXPECT_FLOAT_EQ (hostSees ("vibratoAmount"), 1.2f);
    run (256);
    EXPECT_FLOAT_EQ (processor->vibratoAmount.load(), 1.2f);
    processor->publishPlayingControls();
    EXPECT_FLOAT_EQ (hostSees ("vibratoAmount"), 1.2f);

    // The Once rule clears the trill on the second note: the host sees "No trill".
    noteOn (34); // A#1, "Once"
    noteOn (31);
    run (256);
    processor->publishPlayingControls();
    noteOn (60);
    run (256);
    noteOn (62);
    run (256);
    processor->publishPlayingControls();
    EXPECT_EQ (processor->trillInterval.load(), 0);
    EXPECT_FLOAT_EQ (hostSees ("trill"), 0.0f);
}

TEST_F (PlayingParametersTest, ProjectsRecallThemAndOlderStatesLoadThemFromTheirAttributes)
{
    hostSets ("vibratoAmount", 0.5f);
    hostSets ("attack", 1.0f);
    hostSets ("vibrato", 1.0f);
    run (256);
    juce::MemoryBlock saved;
    processor->getStateInformation (saved);

    TolvoProcessor restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_FLOAT_EQ (restored.parameters.getRawParameterValue ("vibratoAmount")->load(), 0.5f);
    EXPECT_FLOAT_EQ (restored.vibratoAmount.load(), 0.5f);
    EXPECT_FLOAT_EQ (restored.parameters.getRawParameterValue ("attack")->load(), 1.0f);
    EXPECT_EQ (restored.articulationType.load(), toInt (AttackType::soft));
    EXPECT_TRUE (restored.fastVibrato.load());

    // A state saved before the playing controls were parameters keeps them as session attributes only.
    const auto blob = [] (const juce::String& xml)
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xml), block);
        return block;
    };
    const auto older = blob (R"(<Tolvo articulationType="2" autoVibrato="0" fastVibrato="0" trillInterval="1" )"
                             R"(trillContinuous="1" modWheel="0.45" vibratoAmount="1.4" vibratoSpeed="0.8" )"
                             R"(trillSpeed="1.2"><PARAM id="level" value="-3.0"/></Tolvo>)");
    TolvoProcessor target;
    target.setStateInformation (older.getData(), (int) older.getSize());
    const std::pair<const char*, float> expected[] = {{"vibratoAmount", 1.4f}, {"vibratoSpeed", 0.8f},
                                                      {"trillSpeed", 1.2f},    {"attack", 2.0f},
                                                      {"vibrato", 2.0f},       {"trill", 1.0f}};
    for (const auto& [id, value] : expected)
        EXPECT_FLOAT_EQ (target.parameters.getRawParameterValue (id)->load(), value) << id;

    // The first block after the restore plays what was restored: the parameters' move is the same.
    juce::AudioBuffer<float> block (2, 256);
    juce::MidiBuffer none;
    target.prepareToPlay (48000.0, 256);
    target.processBlock (block, none);
    EXPECT_FLOAT_EQ (target.vibratoAmount.load(), 1.4f);
    EXPECT_EQ (target.articulationType.load(), 2);
    EXPECT_FALSE (target.autoVibrato.load());
    EXPECT_EQ (target.trillInterval.load(), 1);
}
