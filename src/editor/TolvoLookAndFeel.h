#pragma once

// The instrument's look, worn by the editor and the breath response window: the framework's dark default
// in the instrument's colours, with its own rotary knob (a track arc, an accent value arc, a shaded body
// and a white pointer). Used on the message thread while painting.

#include <juce_gui_basics/juce_gui_basics.h>

class TolvoLookAndFeel : public juce::LookAndFeel_V4
{
public:
    TolvoLookAndFeel();

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                           float startAngle, float endAngle, juce::Slider& slider) override;
};
