#pragma once

// The host parameters made from the parameter tables: the four knobs, then the six playing controls,
// each with its range, default and text. The processor's layout is built from them, and an offline
// render holds its own copies to give its engine each value exactly as a processor's parameter would
// hold it. Any thread.

#include "engine/ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class InstrumentParameters
{
public:
    static std::unique_ptr<juce::RangedAudioParameter> make (const ParameterSpec& row);
    static std::unique_ptr<juce::RangedAudioParameter> make (const PlayingParameterSpec& row);

    // Every parameter of both tables, in table order.
    static juce::AudioProcessorValueTreeState::ParameterLayout layout();
};
