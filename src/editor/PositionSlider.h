#pragma once

// The transport row's position slider with the A-B loop drawn on it: a marked line at A and at B,
// and the span between them tinted while the loop is on. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

class PositionSlider : public juce::Slider
{
public:
    // The loop points in seconds of the recording. Repaints only when something moved, so a row at
    // rest draws nothing.
    void setLoopMarks (double startSeconds, double endSeconds, bool enabled);

    void paint (juce::Graphics& g) override;

private:
    double loopStart = 0.0;
    double loopEnd = 0.0;
    bool loopEnabled = false;
};
