#pragma once

// The look every panel of the editor shares: a rounded fill in the panel colour with an accent title
// in its top left corner, and texts drawn left-aligned and vertically centred. Message thread, from the
// panels' paint.

#include "editor/EditorFont.h"
#include "spectrum/Palette.h"

#include <juce_graphics/juce_graphics.h>

namespace panel
{
inline constexpr float cornerSize = 6.0f;

// Left-aligned, vertically centred, with an ellipsis when the text is too long.
inline void drawLeft (juce::Graphics& g, const juce::String& text, int x, int y, int width, int height)
{
    g.drawText (text, x, y, width, height, juce::Justification::centredLeft, true);
}

// Every panel paints only inside its bounds, and unclipped: a clip at the panel's edge would take one
// level off the smoothed last column of its rounded fill, so the panel would not look as it does
// painted by the window beneath it. Its children are clipped as always.
inline void paintUnclipped (juce::Component& panelComponent)
{
    panelComponent.setPaintingIsUnclipped (true);
}

// Moves the painting of `panelComponent` into its parent's coordinates and returns its bounds there.
// Under a scaled window a shape drawn at the panel's own origin would land a rounding away from the
// same shape drawn by the parent; drawn in the parent's coordinates it is the same to the pixel.
inline juce::Rectangle<int> paintInParentCoordinates (juce::Graphics& g, const juce::Component& panelComponent)
{
    g.addTransform (juce::AffineTransform::translation ((float) -panelComponent.getX(), (float) -panelComponent.getY()));
    return panelComponent.getBounds();
}

// The panel's rounded background over `area` and its title.
inline void paintBackground (juce::Graphics& g, juce::Rectangle<int> area, const char* title)
{
    g.setColour (juce::Colour (palette::panelColour));
    g.fillRoundedRectangle (area.toFloat(), cornerSize);
    g.setColour (juce::Colour (palette::accentColour));
    g.setFont (makeEditorFont (panelTitleFontHeight, true));
    drawLeft (g, title, area.getX() + 10, area.getY() + 4, 260, 18);
}

// A caption for a control, in the editor's caption font.
inline void setCaption (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (makeEditorFont (captionFontHeight));
}
} // namespace panel
