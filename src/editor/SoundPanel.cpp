/*
 * Builds one rotary knob for each row of the parameter table but the reference level and sets them
 * side by side in table order. The constructor does all the wiring: the attachment keeps knob and
 * parameter in step both ways, the history gets the player's gestures, and a right-click opens the
 * learn menu for the row's target. No timer refresh is needed after that. The learn menu is
 * captured by reference, so it must outlive the knobs.
 */
#include "editor/SoundPanel.h"

#include "editor/PanelPainting.h"
#include "engine/ParameterTable.h"

#include <cstring>

namespace
{
constexpr const char* soundGroup = "Sound";

juce::String knobTip (const juce::String& id)
{
    if (id == "level")
        return "Master: the output level in dB. Double-click for 0 dB.";
    if (id == "room")
        return "Reverb: how much of the room the instrument plays in, 0 (dry) to 1. Double-click for 0.3.";
    if (id == "a4")
        return "Tune A4: the pitch of A4 in Hz; every note follows it. Double-click for 446 Hz.";
    return {};
}
} // namespace

SoundPanel::SoundPanel (juce::AudioProcessorValueTreeState& parameters, ControlHistory& history, LearnMenu& learn)
{
    panel::paintUnclipped (*this);
    for (const auto& row : parameterTable)
    {
        // "Ref level" sits in the transport row.
        if (std::strcmp (row.id, "refLevel") == 0)
            continue;

        auto knob = std::make_unique<ParameterSlider>();
        knob->group = row.group;
        knob->slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob->slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 72, 16);
        knob->slider.setNumDecimalPlacesToDisplay (row.decimals);
        knob->slider.setDoubleClickReturnValue (true, row.defaultValue, juce::ModifierKeys::altModifier);
        panel::setCaption (knob->label, row.name);
        knob->label.setJustificationType (juce::Justification::centred);
        knob->attachment =
            std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (parameters, row.id, knob->slider);

        // Both functions work on the parameter's normalised value, 0 to 1, not on dB or Hz. They
        // capture the parameter rather than the knob, so a recorded step does not depend on this
        // panel.
        if (auto* parameter = parameters.getParameter (row.id))
            history.recordGestures (
                knob->slider, row.name, [parameter] { return parameter->getValue(); },
                [parameter] (float value)
                {
                    // The gesture calls bracket the change so that a host sees it as one complete
                    // edit.
                    parameter->beginChangeGesture();
                    parameter->setValueNotifyingHost (value);
                    parameter->endChangeGesture();
                });

        // The target counts the row's place in the whole table, the skipped row included: index 2
        // gives firstKnobTarget + 2. Reordering the table therefore moves the targets.
        const auto target = (LearnTarget) (firstKnobTarget + (int) (&row - parameterTable.data()));
        knob->slider.onContextMenu = [&learn, target, slider = &knob->slider] { learn.show (target, slider); };

        knob->slider.setTooltip (knobTip (row.id));
        knob->label.setTooltip (knobTip (row.id));

        addAndMakeVisible (knob->slider);
        addAndMakeVisible (knob->label);
        knobs.push_back (std::move (knob));
    }
}

void SoundPanel::resized()
{
    // The editor gives this panel a width of 246: less 6 at each side that leaves 234, exactly
    // three columns of 78.
    auto columns = getLocalBounds().withTrimmedTop (24).reduced (6, 0);
    for (auto& knob : knobs)
    {
        auto column = columns.removeFromLeft (78);
        knob->label.setBounds (column.removeFromTop (16));
        knob->slider.setBounds (column);
    }
}

void SoundPanel::paint (juce::Graphics& g)
{
    panel::paintBackground (g, panel::paintInParentCoordinates (g, *this), soundGroup);
}
