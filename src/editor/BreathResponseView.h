#pragma once

// The content of the "Breath response…" window: the response curve (the breath source's value across,
// the breath it gives up) with a dot where the player blows now, and the controls for the response,
// the pitch wheel's range and the transposition. Message thread only: the controls write through the
// settings' setWindSettings, and a 30 Hz timer, running only while the window shows, moves the dot
// and follows settings changed elsewhere (a set-up from a menu, RPN 0, a loaded state).

#include "editor/EditableSettings.h"
#include "editor/TolvoLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

class BreathResponseView : public juce::Component, private juce::Timer
{
public:
    static constexpr int viewWidth = 640;
    static constexpr int viewHeight = 300;

    explicit BreathResponseView (EditableSettings& settingsToEdit);
    ~BreathResponseView() override;

    // Polls the settings while true; the window passes on whether it is shown.
    void setLive (bool live);

    // Where a controller value and the breath it gives land on the curve's square.
    juce::Point<float> pointOnGraph (float input, float breath) const;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    friend struct BreathResponseViewProbe; // lets the tests reach the controls

    void timerCallback() override;

    // Brings the controls, the curve and the dot up to the settings' values.
    void refresh();
    void showSettings (const WindSettings& settings);
    void store (const WindSettings& settings);

    // Makes the slider write its value into the wind settings through `apply`.
    template <typename Apply> void writeOnChange (juce::Slider& slider, Apply apply)
    {
        slider.onValueChange = [this, &slider, apply]
        {
            auto settings = edited.windSettings();
            apply (settings, (float) slider.getValue());
            store (settings);
        };
    }

    EditableSettings& edited;
    TolvoLookAndFeel lookAndFeel;

    juce::Slider startSlider, fullSlider, curveSlider, ceilingSlider;
    juce::Slider bendRangeSlider, octavesSlider, semitonesSlider;
    juce::Label startLabel, fullLabel, curveLabel, ceilingLabel;
    juce::Label bendRangeLabel, octavesLabel, semitonesLabel;

    // What the curve and the dot show: the settings and (controller value, breath) at the last poll.
    WindSettings shown;
    juce::Point<float> dot;

    // Written by resized, read by paint.
    juce::Rectangle<int> graphBounds, responseTitleArea, pitchTitleArea;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BreathResponseView)
};
