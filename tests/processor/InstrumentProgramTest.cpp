// The instruments as the processor's programs: "Default" first and unchanged, every factory instrument
// playing at A4 = 440 Hz, the choice kept in the state and brought back by it, a choice made on a
// host's audio thread applied on the message thread, and hostile instrument names in a state refused
// with nothing changed.

#include "PitchEstimate.h"
#include "processor/InstrumentLibrary.h"
#include "processor/TolvoProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;

// Plays A4 (note 69) for 1.6 s with no room and returns the mono output.
std::vector<float> playA4 (TolvoProcessor& processor)
{
    if (auto* room = processor.parameters.getParameter ("room"))
        room->setValueNotifyingHost (0.0f);
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);
    juce::AudioBuffer<float> audio (2, blockSize);
    juce::MidiBuffer midi;
    std::vector<float> out;
    for (int b = 0; b < (int) (1.6 * rate) / blockSize; ++b)
    {
        midi.clear();
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), 0);
        audio.clear();
        processor.processBlock (audio, midi);
        out.insert (out.end(), audio.getReadPointer (0), audio.getReadPointer (0) + blockSize);
    }
    return out;
}

// The pitch of the held note over its last half second, once the scoop into it has settled.
double heldPitchHz (const std::vector<float>& samples)
{
    const int window = (int) (0.5 * rate);
    return autocorrelationPitch (samples.data() + samples.size() - (size_t) window, window, rate);
}

juce::MemoryBlock stateOf (TolvoProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// The vibrato swings the pitch; with it off the held note is one steady pitch.
void withoutVibrato (TolvoProcessor& processor)
{
    processor.autoVibrato.store (false);
}
} // namespace

TEST (InstrumentPrograms, EveryInstrumentIsAProgramAndPlaysAtItsOwnA4)
{
    // A voice carries its wander from one note to the next, so each render starts from a new processor.
    TolvoProcessor fresh;
    withoutVibrato (fresh);
    const auto untouched = playA4 (fresh);

    const auto& programs = InstrumentLibrary::factory();
    TolvoProcessor listing;
    ASSERT_EQ (listing.getNumPrograms(), (int) programs.size());
    ASSERT_GE (listing.getNumPrograms(), 2);
    EXPECT_EQ (listing.getProgramName (0), "Default");
    EXPECT_EQ (listing.getCurrentProgram(), 0);

    const int last = listing.getNumPrograms() - 1;
    for (int i = 0; i <= last; ++i)
    {
        SCOPED_TRACE (listing.getProgramName (i).toStdString());
        EXPECT_EQ (listing.getProgramName (i).toStdString(), programs[(size_t) i].name);
        // Chosen after another instrument, so nothing of that one may stay.
        TolvoProcessor processor;
        withoutVibrato (processor);
        processor.setCurrentProgram (i == last ? 0 : last);
        processor.setCurrentProgram (i);
        EXPECT_EQ (processor.getCurrentProgram(), i);
        EXPECT_EQ (processor.chosenInstrument(), juce::String (programs[(size_t) i].name));
        const auto played = playA4 (processor);
        // The measured pitch of A4 against the instrument's tuning: 446 Hz for "Default", 440 for the rest.
        const double expectedHz = i == 0 ? 446.0 : 440.0;
        EXPECT_NEAR (1200.0 * std::log2 (heldPitchHz (played) / expectedHz), 0.0, 5.0);
        // "Default" sounds exactly as the voice always has.
        if (i == 0)
            EXPECT_EQ (played, untouched);
        else
            EXPECT_NE (played, untouched);
    }
}

TEST (InstrumentPrograms, TheStateKeepsTheChosenInstrumentAndWhatWasChangedOnTopOfIt)
{
    TolvoProcessor processor;
    processor.setCurrentProgram (1);
    auto* level = processor.parameters.getParameter ("level");
    level->setValueNotifyingHost (level->convertTo0to1 (-6.0f));
    processor.vibratoAmount.store (1.7f);
    const auto saved = stateOf (processor);

    TolvoProcessor restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (restored.getCurrentProgram(), 1);
    EXPECT_EQ (restored.chosenInstrument(), processor.chosenInstrument());
    EXPECT_EQ (restored.toneProfile(), processor.toneProfile());
    EXPECT_FLOAT_EQ (restored.vibratoAmount.load(), 1.7f);
    EXPECT_EQ (stateOf (restored), saved);
    EXPECT_EQ (playA4 (restored), playA4 (processor));

    // A state from before instruments were chosen names none and plays as it did.
    juce::MemoryBlock old;
    ASSERT_TRUE (juce::File (TOLVO_STATE_FIXTURE).loadFileAsData (old));
    TolvoProcessor fromOld;
    fromOld.setStateInformation (old.getData(), (int) old.getSize());
    EXPECT_FALSE (fromOld.chosenInstrument().has_value());
    EXPECT_EQ (fromOld.getCurrentProgram(), 0);
    EXPECT_FALSE (fromOld.toneProfile().has_value());
}

TEST (InstrumentPrograms, AProgramChosenOnTheAudioThreadIsAppliedOnTheMessageThread)
{
    // A message manager makes this thread the message thread, as in a host.
    juce::ScopedJuceInitialiser_GUI messageThread;
    TolvoProcessor processor;
    std::thread audioThread ([&processor] { processor.setCurrentProgram (1); });
    audioThread.join();
    EXPECT_EQ (processor.getCurrentProgram(), 1) << "the host sees its choice at once";
    EXPECT_FALSE (processor.toneProfile().has_value()) << "nothing changed off the message thread";
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_EQ (processor.toneProfile(), InstrumentLibrary::factory()[1].playedProfile());
    EXPECT_EQ (processor.getCurrentProgram(), 1);
}

TEST (InstrumentPrograms, HostileInstrumentNamesInAStateAreRefusedAndChangeNothing)
{
    TolvoProcessor source;
    source.setCurrentProgram (1);
    const auto good = stateOf (source);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (good.getData(), (int) good.getSize());
    ASSERT_NE (xml, nullptr);

    TolvoProcessor processor;
    processor.setCurrentProgram (1);
    const auto before = stateOf (processor);
    for (const juce::String& name : {juce::String ("../../etc/passwd"), juce::String (""), juce::String (" Default"),
                                    juce::String::repeatedString ("x", 65), juce::String ("a\\b")})
    {
        SCOPED_TRACE (name.toStdString());
        auto hostile = *xml;
        hostile.setAttribute ("instrument", name);
        juce::MemoryBlock blob;
        juce::AudioProcessor::copyXmlToBinary (hostile, blob);
        juce::String reason;
        EXPECT_FALSE (TolvoProcessor::readState (blob.getData(), (int) blob.getSize(), &reason).has_value());
        EXPECT_TRUE (reason.contains ("instrument")) << reason;
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (stateOf (processor), before);
    }
}
