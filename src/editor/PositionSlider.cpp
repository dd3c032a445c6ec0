/*
 * Draws the A-B loop around the base slider's own painting: the tinted span first, then the
 * slider, then the lines and letters on top. setLoopMarks stores the values that paint reads and
 * asks for the repaint.
 */
#include "editor/PositionSlider.h"

#include "editor/EditorFont.h"
#include "spectrum/Palette.h"

namespace
{
constexpr float spanAlpha = 0.25f;
constexpr float letterFontHeight = 10.0f;
} // namespace

void PositionSlider::setLoopMarks (double startSeconds, double endSeconds, bool enabled)
{
    // Exact comparison is enough, since the values are kept just as they came in.
    if (startSeconds == loopStart && endSeconds == loopEnd && enabled == loopEnabled)
        return;
    loopStart = startSeconds;
    loopEnd = endSeconds;
    loopEnabled = enabled;
    repaint();
}

void PositionSlider::paint (juce::Graphics& g)
{
    const auto accent = juce::Colour (palette::accentColour);
    const auto height = (float) getHeight();
    const auto inRange = [this] (double seconds) { return seconds >= getMinimum() && seconds <= getMaximum(); };

    // Under the thumb, so the position stays readable inside the loop.
    if (loopEnabled && inRange (loopStart) && inRange (loopEnd) && loopEnd > loopStart)
    {
        // Reached only with A before B: for A at 20 s and B at 10 s there is no tint, yet both
        // lines are still drawn below.
        const auto left = (float) getPositionOfValue (loopStart);
        const auto right = (float) getPositionOfValue (loopEnd);
        g.setColour (accent.withAlpha (spanAlpha));
        g.fillRect (juce::Rectangle<float> (left, height * 0.25f, right - left, height * 0.5f));
    }

    juce::Slider::paint (g);

    g.setFont (makeEditorFont (letterFontHeight, true));
    for (const auto& [seconds, letter] : {std::pair{loopStart, "A"}, std::pair{loopEnd, "B"}})
    {
        // Each mark is tested alone, so a B beyond the slider's end leaves A drawn.
        if (!inRange (seconds))
            continue;
        const auto x = (float) getPositionOfValue (seconds);
        g.setColour (accent);
        g.fillRect (juce::Rectangle<float> (x - 1.0f, height * 0.3f, 2.0f, height * 0.7f));
        g.drawText (letter, juce::Rectangle<float> (x - 6.0f, 0.0f, 12.0f, height * 0.3f),
                    juce::Justification::centred, false);
    }
}
