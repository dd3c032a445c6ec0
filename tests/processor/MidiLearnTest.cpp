// Controllers the player teaches the instrument: the next one moved takes the control over, at its
// sample position; its fine partner makes it 14-bit; the fixed controllers cannot be taken; a learned
// breath controller stops blowing; and the mappings survive a save and a load.

#include "ProcessorFixture.h"

#include <vector>

namespace
{
constexpr int block = 480;

class MidiLearnTest : public ProcessorFixture
{
protected:
    void SetUp() override { prepare (48000.0, block); }

    std::vector<float> render (int blocks, const std::function<void (int)>& before = {})
    {
        std::vector<float> out;
        for (int b = 0; b < blocks; ++b)
        {
            if (before)
                before (b);
            run (block);
            out.insert (out.end(), audio.getReadPointer (0), audio.getReadPointer (0) + block);
        }
        return out;
    }
};
} // namespace

TEST_F (MidiLearnTest, ALearnedControllerMovesItsControlAtItsSamplePosition)
{
    // CC 20 learned for the vibrato amount, then moved to 0 at sample 200 of the 60th block of a held
    // note: the same render without the move matches it bit for bit up to that sample, then not.
    const auto perform = [this] (bool move)
    {
        SetUp();
        processor->midiLearn.learn (LearnTarget::vibratoAmount);
        controller (20, 127);
        noteOn (60);
        return render (150, [this, move] (int b) {
            if (move && b == 60)
                controller (20, 0, 200);
        });
    };
    const auto still = perform (false);
    EXPECT_EQ (processor->midiLearn.controllerOf (LearnTarget::vibratoAmount), 20);
    EXPECT_FLOAT_EQ (processor->vibratoAmount.load(), 2.0f) << "learning also takes the first value";
    const auto moved = perform (true);
    EXPECT_FLOAT_EQ (processor->vibratoAmount.load(), 0.0f);
    const auto firstDifference = std::mismatch (still.begin(), still.end(), moved.begin()).first - still.begin();
    EXPECT_GE (firstDifference, 60 * block + 200);
    EXPECT_LT (firstDifference, 60 * block + 200 + 2 * ReedBoreVoice::samplesPerFrame);
}

TEST_F (MidiLearnTest, FinePartnersFixedControllersAndBreath)
{
    // 14 bits: CC 16 at 64, then CC 48 at 64, is half way and a half step more.
    processor->midiLearn.learn (LearnTarget::vibratoSpeed);
    controller (16, 64);
    controller (48, 64);
    run (block);
    EXPECT_NEAR (processor->vibratoSpeed.load(), 0.5f + (64.0f + 0.5f) / 127.0f, 1e-6f);

    // All notes off, bank select, data entry and the parameter numbers keep their meaning and are
    // not learned; the learning waits for a controller it may take.
    for (const int fixed : {0, 32, 6, 38, 96, 97, 98, 99, 100, 101, 120, 121, 123, 127})
        EXPECT_FALSE (MidiLearn::isLearnable (fixed)) << fixed;
    processor->midiLearn.learn (LearnTarget::attack);
    noteOn (60);
    run (block);
    controller (123, 0);
    run (block);
    EXPECT_TRUE (voice().getHeldNotes().empty()) << "all notes off still acts";
    EXPECT_EQ (processor->midiLearn.controllerOf (LearnTarget::attack), MidiLearn::noController);
    EXPECT_EQ (processor->midiLearn.learning(), LearnTarget::attack);

    // The breath controller learned for the attack chooses it in thirds and no longer blows.
    processor->setBreathSource (BreathSource::breathCC2);
    controller (2, 127);
    run (block);
    EXPECT_EQ (processor->midiLearn.controllerOf (LearnTarget::attack), 2);
    EXPECT_EQ (processor->articulationType.load(), toInt (AttackType::shortAttack));
    const float breath = processor->modWheel.load();
    controller (2, 50);
    run (block);
    EXPECT_EQ (processor->articulationType.load(), toInt (AttackType::soft));
    EXPECT_FLOAT_EQ (processor->modWheel.load(), breath);

    // A controller learned for another control leaves the first; forgetting gives CC 2 back to breath.
    processor->midiLearn.learn (LearnTarget::trill);
    controller (2, 127);
    run (block);
    EXPECT_EQ (processor->midiLearn.controllerOf (LearnTarget::attack), MidiLearn::noController);
    EXPECT_EQ (processor->trillInterval.load(), 2);
    processor->midiLearn.forget (LearnTarget::trill);
    controller (2, 10);
    run (block);
    EXPECT_FLOAT_EQ (processor->modWheel.load(), 10.0f / 127.0f);
}

TEST_F (MidiLearnTest, MappingsSurviveSaveAndLoadAndADamagedListRefusesTheState)
{
    processor->midiLearn.learn (LearnTarget::trillSpeed);
    controller (74, 30);
    run (block);
    processor->midiLearn.learn (LearnTarget::vibrato);
    controller (1, 30);
    run (block);
    juce::MemoryBlock saved;
    processor->getStateInformation (saved);

    TolvoProcessor restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (restored.midiLearn.mappings(), processor->midiLearn.mappings());
    EXPECT_EQ (restored.midiLearn.controllerOf (LearnTarget::trillSpeed), 74);
    EXPECT_EQ (restored.midiLearn.controllerOf (LearnTarget::vibrato), 1);

    for (const char* text : {"74:trillSpeed 74:vibrato", "123:attack", "5:volume", "5", "x:attack", "5:attack 6:attack"})
    {
        SCOPED_TRACE (text);
        EXPECT_FALSE (MidiLearn::read (text).has_value());
        const auto xml = juce::parseXML (R"(<Tolvo midiControllers=")" + juce::String (text) +
                                         R"("><PARAM id="level" value="-9.0"/></Tolvo>)");
        juce::MemoryBlock blob;
        juce::AudioProcessor::copyXmlToBinary (*xml, blob);
        TolvoProcessor target;
        target.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_FLOAT_EQ (target.parameters.getRawParameterValue ("level")->load(), 0.0f);
    }
}

// A knob's controller plays its value at once, before the message thread hands it to the parameter (a
// render without a message loop plays it all the way); the hand-over keeps it, and the host moving the
// parameter afterwards wins.
TEST_F (MidiLearnTest, AKnobsControllerPlaysAtOnceAndTheHostStillWins)
{
    const auto a4Played = [this] { return TolvoProcessorProbe::voice (*processor).settings.a4Hz; };
    processor->midiLearn.learn (LearnTarget::a4);
    controller (25, 0, 100);
    run (block);
    EXPECT_FLOAT_EQ (a4Played(), 420.0f) << "the controller's bottom is the knob's";
    EXPECT_FLOAT_EQ (processor->parameters.getRawParameterValue ("a4")->load(), 446.0f);

    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    TolvoProcessor restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_FLOAT_EQ (restored.parameters.getRawParameterValue ("a4")->load(), 420.0f) << "the state holds what plays";

    processor->publishPlayingControls();
    EXPECT_FLOAT_EQ (processor->parameters.getRawParameterValue ("a4")->load(), 420.0f);
    controller (25, 127);
    run (block);
    EXPECT_FLOAT_EQ (a4Played(), 460.0f) << "a move after the hand-over is not lost to it";
    run (block);
    EXPECT_FLOAT_EQ (a4Played(), 460.0f);

    setParameter ("a4", 440.0f);
    run (block);
    EXPECT_FLOAT_EQ (a4Played(), 440.0f);
    processor->publishPlayingControls();
    EXPECT_FLOAT_EQ (processor->parameters.getRawParameterValue ("a4")->load(), 440.0f);

    // The reverb's knob at the controller's top: the knob's top.
    processor->midiLearn.learn (LearnTarget::room);
    controller (26, 127);
    run (block);
    processor->publishPlayingControls();
    EXPECT_FLOAT_EQ (processor->parameters.getRawParameterValue ("room")->load(), 1.0f);
}
