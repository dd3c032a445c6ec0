// Inputs the state and settings fuzz targets once found faults with, replayed through the processor
// (the doors' own tests replay every target's inputs through its entry point): a state blob returns in
// bounded time, changes nothing when the processor refuses it, and leaves the output finite; a settings
// file checked with the processor's own state check keeps only what the application's readers can
// take, and its state then loads. Each input sits at the end of a readable page, so an over-read ends
// the program.

#include "PageEndBytes.h"
#include "RegressionInput.h"
#include "SettingsUse.h"
#include "io/SettingsFileReader.h"
#include "processor/TolvoProcessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <vector>

#ifndef TOLVO_FUZZ_REGRESSIONS
#error "TOLVO_FUZZ_REGRESSIONS must name the folder of fuzz regression inputs"
#endif

namespace
{
std::vector<juce::File> inputsOf (const char* target)
{
    auto files = juce::File (TOLVO_FUZZ_REGRESSIONS)
                     .getChildFile (target)
                     .findChildFiles (juce::File::findFiles, false);
    files.sort();
    std::vector<juce::File> result (files.begin(), files.end());
    return result;
}

std::vector<std::uint8_t> bytesOf (const juce::File& file)
{
    const auto block = regressionInput (file);
    const auto* p = static_cast<const std::uint8_t*> (block.getData());
    return {p, p + block.getSize()};
}

// Runs `work` on a thread of its own; a call that never returns ends the program with the reason.
template <typename Work> void withinSeconds (int seconds, const juce::String& what, Work&& work)
{
    auto done = std::async (std::launch::async, std::forward<Work> (work));
    if (done.wait_for (std::chrono::seconds (seconds)) != std::future_status::ready)
    {
        std::fprintf (stderr, "%s did not return within %d s\n", what.toRawUTF8(), seconds);
        std::_Exit (1);
    }
    done.get();
}

juce::MemoryBlock stateOf (TolvoProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}
} // namespace

TEST (FuzzRegression, StateInputs)
{
    const auto inputs = inputsOf ("state");
    EXPECT_FALSE (inputs.empty());

    TolvoProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    const auto defaults = stateOf (processor);
    juce::AudioBuffer<float> audio (2, 256);
    juce::MidiBuffer midi;

    for (const auto& input : inputs)
    {
        SCOPED_TRACE (input.getFileName().toStdString());
        processor.setStateInformation (defaults.getData(), (int) defaults.getSize());
        const auto bytes = bytesOf (input);
        bool refused = false;
        withinSeconds (10, "setStateInformation with " + input.getFileName(),
                       [&]
                       {
                           const PageEndBytes placed (bytes);
                           refused = !TolvoProcessor::readState (placed.data(), placed.sizeInBytes()).has_value();
                           processor.setStateInformation (placed.data(), placed.sizeInBytes());
                       });
        if (refused)
        {
            EXPECT_EQ (stateOf (processor), defaults);
        }

        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        for (int block = 0; block < 8; ++block)
        {
            audio.clear();
            processor.processBlock (audio, midi);
            midi.clear();
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    ASSERT_TRUE (std::isfinite (audio.getSample (ch, i)));
        }
        midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
    }
}

TEST (FuzzRegression, SettingsInputs)
{
    const auto inputs = inputsOf ("settings");
    EXPECT_FALSE (inputs.empty());

    TolvoProcessor processor;
    for (const auto& input : inputs)
    {
        SCOPED_TRACE (input.getFileName().toStdString());
        const auto bytes = bytesOf (input);
        withinSeconds (10, "reading the settings " + input.getFileName(),
                       [&]
                       {
                           const PageEndBytes placed (bytes);
                           const auto settings =
                               SettingsFileReader::read (placed.data(), bytes.size(), &TolvoProcessor::isState);
                           useSettingsAsTheApplicationDoes (settings, &TolvoProcessor::isState);
                           juce::MemoryBlock state;
                           if (state.fromBase64Encoding (settings.values["filterState"]))
                               processor.setStateInformation (state.getData(), (int) state.getSize());
                       });
    }
}
