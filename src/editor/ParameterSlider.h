#pragma once

// A slider or knob bound to one of the processor's parameters, with its caption and the panel it
// belongs to. Message thread only; the attachment goes first, before the slider it listens to.

#include "editor/ContextMenuSlider.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

struct ParameterSlider
{
    ContextMenuSlider slider; // a right-click offers to learn a MIDI controller for it
    juce::Label label;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
    const char* group = ""; // "Sound" or "Reference"
};
