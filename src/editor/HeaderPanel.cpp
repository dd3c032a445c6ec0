/*
 * Paints the instrument's name, version, model and tuning lines around the instrument selector,
 * its one child component. Painting uses the parent's coordinates from the panel helpers, while
 * resized places the selector in the panel's own.
 */
#include "editor/HeaderPanel.h"

#include "editor/PanelPainting.h"

#include <algorithm>

namespace
{
constexpr float headerTextFontHeight = 13.0f;
}

HeaderPanel::HeaderPanel (juce::String versionText) : version (std::move (versionText))
{
    // Its clicks fall through to the editor beneath it, but for the selector's.
    setInterceptsMouseClicks (false, true);
    panel::paintUnclipped (*this);
    addAndMakeVisible (instruments);
}

void HeaderPanel::resized()
{
    // Leaves 10 pixels on each side; a panel 15 wide would give -5, so the width stops at 0.
    instruments.setBounds (10, selectorTop, std::max (0, getWidth() - 20), selectorHeight);
}

void HeaderPanel::setTuningLine (const juce::String& line)
{
    if (line == tuning)
        return;
    tuning = line;
    repaint();
}

void HeaderPanel::paint (juce::Graphics& g)
{
    // Every position below is an offset from this area's corner, not from 0, because the area lies
    // in the parent's coordinates.
    const auto area = panel::paintInParentCoordinates (g, *this);
    panel::paintBackground (g, area, "Tolvo");

    g.setFont (makeEditorFont (headerTextFontHeight));
    g.setColour (juce::Colours::lightgrey);
    panel::drawLeft (g, version, area.getX() + 10, area.getY() + 28, area.getWidth() - 20, 18);

    g.setColour (juce::Colours::grey);
    g.drawFittedText ("physical model: reed + bore waveguide",
                      {area.getX() + 10, area.getY() + 50, std::max (0, area.getWidth() - 20),
                       std::max (0, area.getHeight() - 50)},
                      juce::Justification::topLeft, 2);

    g.setColour (juce::Colours::lightgrey);
    panel::drawLeft (g, tuning, area.getX() + 10, area.getBottom() - 26, area.getWidth() - 20, 18);
}
