#pragma once

// The "Sound" panel: one knob for each parameter of the "Sound" group ("Master", "Reverb", "Tune A4"),
// bound to the processor's parameters by attachments, each returning to its default on a double-click
// and offering to learn a MIDI controller on a right-click. Message thread only.

#include "editor/ControlHistory.h"
#include "editor/LearnMenu.h"
#include "editor/ParameterSlider.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

class SoundPanel : public juce::Component
{
public:
    SoundPanel (juce::AudioProcessorValueTreeState& parameters, ControlHistory& history, LearnMenu& learnMenu);

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    friend struct TolvoEditorProbe; // lets the tests reach the knobs

    std::vector<std::unique_ptr<ParameterSlider>> knobs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SoundPanel)
};
