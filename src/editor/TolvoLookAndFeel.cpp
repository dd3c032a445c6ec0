/*
 * Sets the colours that sliders and text buttons look up, then paints each rotary knob from the
 * bounds, proportion and angles passed in. Painting runs from back to front, so later layers cover
 * earlier ones. Nothing is kept between paint calls beyond the colours set at construction.
 */
#include "editor/TolvoLookAndFeel.h"

#include "spectrum/Palette.h"

#include <algorithm>

namespace
{
constexpr juce::uint32 trackColour = 0xff3a3e44;
constexpr juce::uint32 bodyLightColour = 0xff5a5f66;
constexpr juce::uint32 bodyDarkColour = 0xff1c1e21;
constexpr juce::uint32 bodyOutlineColour = 0xff0e0f10;
constexpr float arcThickness = 2.5f;
constexpr juce::uint32 buttonColour = 0xff3a3e44;
} // namespace

TolvoLookAndFeel::TolvoLookAndFeel()
{
    setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (palette::accentColour));
    setColour (juce::Slider::thumbColourId, juce::Colours::white);
    setColour (juce::Slider::textBoxTextColourId, juce::Colours::white);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::TextButton::buttonColourId, juce::Colour (buttonColour));
}

void TolvoLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                         float sliderPos, float startAngle, float endAngle,
                                         juce::Slider& slider)
{
    // Leaves a 9-pixel margin on each side: a 60 by 60 area keeps 42, so the radius is 21. The
    // clamp stops a smaller area giving a negative inner size.
    const float innerWidth = (float) std::max (0, width - 18);
    const float innerHeight = (float) std::max (0, height - 18);
    const float cx = (float) x + 9.0f + innerWidth / 2.0f;
    const float cy = (float) y + 9.0f + innerHeight / 2.0f;
    const float radius = std::min (innerWidth, innerHeight) / 2.0f;

    // A stroke is centred on its path, so with radius 21 the arc reaches 19.5 + 1.25 = 20.75 and
    // stays inside.
    const float arcRadius = radius - 1.5f;
    const float angle = startAngle + sliderPos * (endAngle - startAngle);
    const juce::PathStrokeType arcStroke (arcThickness, juce::PathStrokeType::mitered,
                                          juce::PathStrokeType::butt);

    juce::Path track;
    track.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, startAngle, endAngle, true);
    g.setColour (juce::Colour (trackColour));
    g.strokePath (track, arcStroke);

    juce::Path value;
    value.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, startAngle, angle, true);
    // Asked of the slider, so a colour set on a single knob wins over the constructor's.
    g.setColour (slider.findColour (juce::Slider::rotarySliderFillColourId));
    g.strokePath (value, arcStroke);

    // The body is lit from the upper left.
    const float k = radius - 6.0f;
    g.setGradientFill (juce::ColourGradient (juce::Colour (bodyLightColour), cx - 0.5f * k, cy - 0.7f * k,
                                             juce::Colour (bodyDarkColour), cx + 0.6f * k, cy + k, true));
    g.fillEllipse (cx - k, cy - k, 2.0f * k, 2.0f * k);
    g.setColour (juce::Colour (bodyOutlineColour));
    g.drawEllipse (cx - k, cy - k, 2.0f * k, 2.0f * k, 1.2f);

    juce::Path pointer;
    // Built pointing up from the origin, since angle 0 is twelve o'clock; rotating before
    // translating keeps the pivot at the knob's centre. With k at 15 it spans 13 to 5.5 pixels
    // out.
    pointer.addRoundedRectangle (-1.5f, 2.0f - k, 3.0f, 0.5f * k, 1.0f);
    g.setColour (juce::Colours::white);
    g.fillPath (pointer, juce::AffineTransform::rotation (angle).translated (cx, cy));
}
