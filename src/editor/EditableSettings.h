#pragma once

// The player's settings as the "Settings" panel, the breath response view and the wind controller menu
// see them: the four sliders, the breath source with its wind settings, and the breath as it is blown
// now. Message thread; the audio thread takes the values in at its next block.

#include "engine/BreathSource.h"
#include "engine/WindSettings.h"

#include <juce_graphics/juce_graphics.h>

enum class SettingsSlider
{
    modWheel,
    vibratoAmount,
    vibratoSpeed,
    trillSpeed
};

class EditableSettings
{
public:
    virtual ~EditableSettings() = default;

    // The value the slider sets; for the mod wheel that is the wheel itself, whatever blows.
    virtual float sliderValue (SettingsSlider slider) const = 0;
    virtual void setSliderValue (SettingsSlider slider, float value) = 0;
    // The wheel value the breath is computed from: the wheel, or 1 while expression alone blows.
    virtual float breathWheel() const = 0;

    virtual BreathSource breathSource() const = 0;
    virtual void setBreathSource (BreathSource source) = 0;
    virtual WindSettings windSettings() const = 0;
    virtual void setWindSettings (const WindSettings& settings) = 0;

    // The breath source's value (across) and the breath it gives (up), as the audio thread last saw them.
    virtual juce::Point<float> breathNow() const = 0;
};
