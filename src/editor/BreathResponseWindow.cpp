#include "editor/BreathResponseWindow.h"

#include "spectrum/Palette.h"

BreathResponseWindow::BreathResponseWindow (EditableSettings& settings)
    : juce::DocumentWindow ("Breath response", juce::Colour (palette::backgroundColour),
                            juce::DocumentWindow::closeButton),
      content (settings)
{
    setUsingNativeTitleBar (true);
    setResizable (false, false);
    setContentNonOwned (&content, true);
}

BreathResponseWindow::~BreathResponseWindow()
{
    // The view is a member: the window lets go of it before it goes.
    clearContentComponent();
}

void BreathResponseWindow::closeButtonPressed()
{
    setVisible (false);
}

void BreathResponseWindow::visibilityChanged()
{
    juce::DocumentWindow::visibilityChanged();
    content.setLive (isVisible());
}
