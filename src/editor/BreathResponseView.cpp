/*
 * Ties seven sliders to the wind settings and draws the response curve they describe. A slider
 * change copies the current settings, alters the field concerned and stores the whole set, after
 * which refresh brings the view up to date at once; the timer runs the same refresh to pick up
 * changes made elsewhere. Refresh moves the sliders silently, so following the settings never
 * writes them back. Painting works from the copy in `shown` and the last `dot`, in the rectangles
 * that resized laid out, so a poll that finds both unchanged costs no repaint.
 */
#include "editor/BreathResponseView.h"

#include "editor/EditorFont.h"
#include "spectrum/Palette.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace
{
constexpr int timerHz = 30;

constexpr float axisFontHeight = 12.0f;
constexpr float dotRadius = 5.0f;
constexpr int curveSteps = 128;

constexpr int rowHeight = 26;
constexpr int labelWidth = 92;
constexpr int titleHeight = 20;

void setCaption (juce::Label& label, const char* text)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (makeEditorFont (captionFontHeight));
}

void setUpSlider (juce::Slider& slider, WindSettingRange range, double interval)
{
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 72, 18);
    slider.setRange (range.min, range.max, interval);
    // A double-click or an alt-click puts the default back.
    slider.setDoubleClickReturnValue (true, range.defaultValue, juce::ModifierKeys::altModifier);
}

// Whole steps between two limits, as +1, 0, -1, with a pair of buttons.
void setUpStepper (juce::Slider& slider, int lowest, int highest)
{
    slider.setSliderStyle (juce::Slider::IncDecButtons);
    slider.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 72, 18);
    slider.setRange (lowest, highest, 1.0);
    // Only the plus sign needs a function here: the slider's own parser skips a leading plus, so a
    // typed "+2" still reads as 2.
    slider.textFromValueFunction = [] (double value)
    {
        const int steps = (int) std::lround (value);
        return steps > 0 ? "+" + juce::String (steps) : juce::String (steps);
    };
    // Assigning the function does not redraw the text box, which would keep its earlier text until
    // the next change.
    slider.updateText();
}

// The curve reads as a word and a strength: "soft 0.40", "linear", "hard 0.40".
juce::String curveText (double value)
{
    // Half of the last decimal shown: a strength below it would print as 0.00, so it reads as a
    // word instead.
    if (std::abs (value) < 0.005)
        return "linear";
    return (value < 0.0 ? "soft " : "hard ") + juce::String (std::abs (value), 2);
}

double curveFromText (const juce::String& text)
{
    // Only digits and points are kept, so the direction is read separately below. "soft 0.40"
    // gives -0.40, "-0.3" gives -0.3, and "linear" has no digits and gives 0.
    const double strength = std::abs (text.retainCharacters ("0123456789.").getDoubleValue());
    return text.containsIgnoreCase ("soft") || text.trimStart().startsWithChar ('-') ? -strength : strength;
}
} // namespace

// Ranges and texts are set up first, then the handlers, and refresh loads the settings near the
// end. Since refresh sends no notifications, opening the view writes nothing back.
BreathResponseView::BreathResponseView (EditableSettings& settingsToEdit)
    : edited (settingsToEdit), shown (settingsToEdit.windSettings())
{
    setLookAndFeel (&lookAndFeel);

    setUpSlider (startSlider, BreathResponse::startRange, 0.01);
    setUpSlider (fullSlider, BreathResponse::fullRange, 0.01);
    setUpSlider (curveSlider, BreathResponse::curveRange, 0.01);
    setUpSlider (ceilingSlider, BreathResponse::ceilingRange, 0.01);
    setUpSlider (bendRangeSlider, WindSettings::bendRangeRange, 1.0);
    setUpStepper (octavesSlider, WindSettings::lowestOctave, WindSettings::highestOctave);
    setUpStepper (semitonesSlider, WindSettings::lowestSemitone, WindSettings::highestSemitone);

    curveSlider.textFromValueFunction = curveText;
    curveSlider.valueFromTextFunction = curveFromText;
    curveSlider.updateText();
    // The range reaches as far up as down: "±2" semitones.
    bendRangeSlider.textFromValueFunction = [] (double value)
    { return juce::String::fromUTF8 ("\xc2\xb1") + juce::String ((int) std::lround (value)); };
    // Dropping everything but digits and the point removes the sign that the text function adds,
    // so "±2" reads as 2.
    bendRangeSlider.valueFromTextFunction = [] (const juce::String& text)
    { return text.retainCharacters ("0123456789.").getDoubleValue(); };
    bendRangeSlider.updateText();

    // Full stays a window's width above start: whichever the player moves pushes the other along.
    writeOnChange (startSlider,
                   [] (WindSettings& settings, float value)
                   {
                       settings.response.start = value;
                       // The neighbour changes only when the window would get too narrow. Were the
                       // narrowest window 0.05, moving start to 0.50 with full at 0.52 would raise
                       // full to 0.55, while a full of 0.80 would stay. The other slider follows
                       // through the refresh in store.
                       settings.response.full =
                           std::max (settings.response.full, value + BreathResponse::narrowestWindow);
                   });
    writeOnChange (fullSlider,
                   [] (WindSettings& settings, float value)
                   {
                       settings.response.full = value;
                       settings.response.start =
                           std::min (settings.response.start, value - BreathResponse::narrowestWindow);
                   });
    writeOnChange (curveSlider,
                   [] (WindSettings& settings, float value) { settings.response.curve = value; });
    writeOnChange (ceilingSlider,
                   [] (WindSettings& settings, float value) { settings.response.ceiling = value; });
    writeOnChange (bendRangeSlider, [] (WindSettings& settings, float value) { settings.bendRange = value; });
    writeOnChange (octavesSlider, [] (WindSettings& settings, float value)
                   { settings.transposeOctaves = (int) std::lround (value); });
    writeOnChange (semitonesSlider, [] (WindSettings& settings, float value)
                   { settings.transposeSemitones = (int) std::lround (value); });

    const std::pair<juce::Label*, const char*> captions[] = {
        {&startLabel, "Start"},          {&fullLabel, "Full"},
        {&curveLabel, "Curve"},          {&ceilingLabel, "Ceiling"},
        {&bendRangeLabel, "Bend range"}, {&octavesLabel, "Octaves"},
        {&semitonesLabel, "Semitones"}};
    for (const auto& [label, text] : captions)
    {
        setCaption (*label, text);
        addAndMakeVisible (*label);
    }
    for (auto* slider : {&startSlider, &fullSlider, &curveSlider, &ceilingSlider, &bendRangeSlider,
                         &octavesSlider, &semitonesSlider})
        addAndMakeVisible (*slider);

    // The sliders built their text boxes before they had a parent; let them take the instrument's colours.
    sendLookAndFeelChange();

    refresh();
    // This calls resized, which gives the graph and the rows their places.
    setSize (viewWidth, viewHeight);
}

BreathResponseView::~BreathResponseView()
{
    // The look is a member, so it is destroyed before the Component base that refers to it. JUCE
    // asserts in debug builds when a look is deleted while still in use.
    setLookAndFeel (nullptr);
}

void BreathResponseView::setLive (bool live)
{
    if (!live)
    {
        stopTimer();
        return;
    }
    // Catches up before the first tick, about 33 ms away, so a window shown again does not open
    // with old values.
    refresh();
    startTimerHz (timerHz);
}

void BreathResponseView::timerCallback()
{
    refresh();
}

void BreathResponseView::refresh()
{
    const auto settings = edited.windSettings();
    // Runs even when the settings equal `shown`: a slider skipped because it was held down still
    // has to catch up at a poll after its release.
    showSettings (settings);

    const auto now = edited.breathNow();
    if (settings == shown && now == dot)
        return;
    shown = settings;
    dot = now;
    // The margin covers a dot sitting on the graph's edge: its radius of 5 plus half of the 1.5
    // outline reaches 5.75 pixels out, within the 7 added here.
    repaint (graphBounds.expanded ((int) dotRadius + 2));
}

void BreathResponseView::showSettings (const WindSettings& settings)
{
    // The player's own hand on a slider wins.
    const std::pair<juce::Slider*, double> values[] = {
        {&startSlider, settings.response.start},        {&fullSlider, settings.response.full},
        {&curveSlider, settings.response.curve},        {&ceilingSlider, settings.response.ceiling},
        {&bendRangeSlider, settings.bendRange},         {&octavesSlider, settings.transposeOctaves},
        {&semitonesSlider, settings.transposeSemitones}};
    // Without dontSendNotification each poll would store the settings again through onValueChange,
    // rounded to the slider's step. In a range from 0, a stored 0.123 shows as 0.12 but stays
    // 0.123, because the handlers start from the settings and not from the other sliders.
    for (const auto& [slider, value] : values)
        if (!slider->isMouseButtonDown())
            slider->setValue (value, juce::dontSendNotification);
}

void BreathResponseView::store (const WindSettings& settings)
{
    edited.setWindSettings (settings);
    // Shows the result at once, including a start or full that was pushed along, without waiting
    // for the timer.
    refresh();
}

juce::Point<float> BreathResponseView::pointOnGraph (float input, float breath) const
{
    const auto area = graphBounds.toFloat();
    // Breath grows upwards while pixels grow downwards, hence the subtraction from the bottom.
    // Values outside 0 to 1 stay on the edge. With the square at (30, 34) and 232 wide, input 0.5
    // and breath 0.25 land at (146, 208).
    return {area.getX() + std::clamp (input, 0.0f, 1.0f) * area.getWidth(),
            area.getBottom() - std::clamp (breath, 0.0f, 1.0f) * area.getHeight()};
}

void BreathResponseView::resized()
{
    // At 640 by 300 this leaves 612 by 272, and the graph's column takes a 272 square from the
    // left.
    auto area = getLocalBounds().reduced (14);

    // The square, with room for the axis captions above, below and to its left.
    auto graphColumn = area.removeFromLeft (area.getHeight());
    graphColumn.removeFromTop (titleHeight);
    graphColumn.removeFromBottom (titleHeight);
    graphColumn.removeFromLeft (16);
    // The strips leave 256 by 232, so the side is 232. The square keeps the column's top-left
    // corner, and the spare 24 pixels fall to its right.
    const int side = std::min (graphColumn.getWidth(), graphColumn.getHeight());
    graphBounds = graphColumn.withSize (side, side);

    area.removeFromLeft (20);
    // Takes `area` by reference and cuts each row off its top, so the calls below must come in the
    // order the rows appear on screen.
    const auto layoutRows = [&area] (std::initializer_list<std::pair<juce::Label*, juce::Slider*>> rows)
    {
        for (const auto& [label, slider] : rows)
        {
            auto row = area.removeFromTop (rowHeight);
            label->setBounds (row.removeFromLeft (labelWidth));
            slider->setBounds (row);
        }
    };

    responseTitleArea = area.removeFromTop (titleHeight);
    layoutRows ({{&startLabel, &startSlider},
                 {&fullLabel, &fullSlider},
                 {&curveLabel, &curveSlider},
                 {&ceilingLabel, &ceilingSlider}});
    area.removeFromTop (12);
    pitchTitleArea = area.removeFromTop (titleHeight);
    layoutRows ({{&bendRangeLabel, &bendRangeSlider}, {&octavesLabel, &octavesSlider}});
    // The steppers need no more room than their number and buttons.
    layoutRows ({{&semitonesLabel, &semitonesSlider}});
    // The rows are 228 pixels wide after their labels, so the steppers shrink to 140 and keep
    // their left edge.
    for (auto* stepper : {&octavesSlider, &semitonesSlider})
        stepper->setSize (std::min (stepper->getWidth(), 140), stepper->getHeight());
}

void BreathResponseView::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (palette::backgroundColour));

    const auto accent = juce::Colour (palette::accentColour);
    const auto area = graphBounds.toFloat();
    g.setColour (juce::Colour (palette::panelColour));
    g.fillRect (area);

    // A quarter grid and the straight response to compare with.
    g.setColour (juce::Colours::grey.withAlpha (0.25f));
    for (const float step : {0.25f, 0.5f, 0.75f})
    {
        // Rounded because these line calls take whole pixels across their length; on the 232-pixel
        // square the first vertical line falls at 30 + 58 = 88.
        g.drawVerticalLine ((int) std::lround (pointOnGraph (step, 0.0f).x), area.getY(), area.getBottom());
        g.drawHorizontalLine ((int) std::lround (pointOnGraph (0.0f, step).y), area.getX(), area.getRight());
    }
    const float dashes[] = {4.0f, 4.0f};
    g.setColour (juce::Colours::grey.withAlpha (0.6f));
    g.drawDashedLine ({pointOnGraph (0.0f, 0.0f), pointOnGraph (1.0f, 1.0f)}, dashes, 2);

    // Where sound starts and where the breath is full.
    const auto& response = shown.response;
    if (!response.isStraight())
    {
        g.setColour (juce::Colours::lightgrey.withAlpha (0.45f));
        for (const float mark : {response.start, response.full})
            g.drawDashedLine ({pointOnGraph (mark, 0.0f), pointOnGraph (mark, 1.0f)}, dashes, 2);
    }

    // The corners at start and full are points of their own, so they stay sharp.
    std::vector<float> inputs;
    // Steps 0 to 128 make 129 points, and start and full make 131.
    inputs.reserve (curveSteps + 3);
    for (int i = 0; i <= curveSteps; ++i)
        inputs.push_back ((float) i / (float) curveSteps);
    inputs.push_back (response.start);
    inputs.push_back (response.full);
    // The two added points must be put in place, or the path would run back across the graph at
    // its end. A start of 0.30 goes between 38/128 (0.297) and 39/128 (0.305), where a plain grid
    // would cut the corner. A point equal to a grid step only adds a segment of no length.
    std::sort (inputs.begin(), inputs.end());
    juce::Path curve;
    curve.startNewSubPath (pointOnGraph (inputs.front(), response.shape (inputs.front())));
    for (const float input : inputs)
        curve.lineTo (pointOnGraph (input, response.shape (input)));
    g.setColour (accent);
    g.strokePath (curve,
                  juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    // The dot's height is the breath that was polled, not a value worked out from the curve, and
    // it is drawn later so that it lies on top.
    const auto centre = pointOnGraph (dot.x, dot.y);
    const auto dotArea = juce::Rectangle<float> (2.0f * dotRadius, 2.0f * dotRadius).withCentre (centre);
    g.setColour (juce::Colour (palette::referenceColour));
    g.fillEllipse (dotArea);
    g.setColour (juce::Colours::white);
    g.drawEllipse (dotArea, 1.5f);

    g.setFont (makeEditorFont (axisFontHeight));
    g.setColour (juce::Colours::lightgrey);
    const auto graph = graphBounds;
    // The axis texts use the strips that resized cut from the column: 20 pixels above and below,
    // 16 on the left. A change to one needs the other to match.
    g.drawText ("breath", graph.getX(), graph.getY() - titleHeight, 80, titleHeight,
                juce::Justification::centredLeft);
    g.drawText ("controller", graph.getX(), graph.getBottom() + 2, graph.getWidth(), 14,
                juce::Justification::centredTop);
    g.drawText ("0", graph.getX() - 14, graph.getBottom() - 14, 12, 14, juce::Justification::bottomRight);
    g.drawText ("1", graph.getX() - 14, graph.getY(), 12, 14, juce::Justification::topRight);
    g.drawText ("1", graph.getRight() - 12, graph.getBottom() + 2, 12, 14, juce::Justification::topRight);

    g.setColour (accent);
    g.setFont (makeEditorFont (panelTitleFontHeight, true));
    g.drawText ("Breath response", responseTitleArea, juce::Justification::centredLeft);
    g.drawText ("Pitch", pitchTitleArea, juce::Justification::centredLeft);
}
