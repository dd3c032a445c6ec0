/*
 * Builds the keyswitch buttons from keyswitchTable in three titled groups and ties them to the
 * shared articulation. A click goes through recordClick, which runs the button's action and
 * records the articulation before and after it as one undo step. refresh works the other way and
 * lights the buttons from the articulation. resized stores the title areas in the panel's own
 * coordinates, which paint shifts to the parent's and mouseDown uses as they are.
 */
#include "editor/KeyswitchPanel.h"

#include "editor/PanelPainting.h"

#include <algorithm>

namespace
{
constexpr juce::uint32 keyswitchButtonColour = 0xff3b5a78;
constexpr juce::uint32 noteNameColour = 0xff6fd0ff;
constexpr float noteNameFontHeight = 12.0f;
} // namespace

KeyswitchPanel::KeyswitchPanel (std::shared_ptr<ArticulationControls> articulationToEdit, ControlHistory& controlHistory,
                                LearnMenu& learnMenu)
    : articulation (std::move (articulationToEdit)), history (controlHistory), learn (learnMenu)
{
    keyswitchLookAndFeel.setColour (juce::TextButton::buttonColourId, juce::Colour (keyswitchButtonColour));
    panel::paintUnclipped (*this);
    addButtons();

    for (auto& control : keyswitchControls)
    {
        const auto& row = control.row;
        // A group that is neither type nor vibrato counts as the trill.
        const juce::String what = row.group == KeyswitchGroup::type      ? "The attack of the notes you play: "
                                  : row.group == KeyswitchGroup::vibrato ? "The vibrato: "
                                                                         : "The trill: ";
        control.button->setTooltip (what + row.name + ". Also the keyswitch " + row.noteName + " (MIDI note " +
                                    juce::String (row.note) + "), which never sounds.");
    }
}

KeyswitchPanel::~KeyswitchPanel()
{
    // The look-and-feel is a member too: no button may still point at it when it goes.
    for (auto& control : keyswitchControls)
        control.button->setLookAndFeel (nullptr);
}

void KeyswitchPanel::addButtons()
{
    keyswitchControls.reserve (keyswitchButtonCount);
    for (const auto& row : keyswitchTable)
    {
        if (!row.hasButton)
            continue;

        auto button = std::make_unique<KeyswitchButton> (row.name, row.noteName);
        button->setLookAndFeel (&keyswitchLookAndFeel);
        button->setClickingTogglesState (true);
        button->setColour (juce::TextButton::buttonOnColourId, juce::Colour (palette::accentColour));
        button->setColour (juce::TextButton::textColourOnId, juce::Colours::black);

        // A trill button toggles on its own, so a click on a lit one turns the trill off; every other
        // choice is one of a radio group. Each action stores absolute values: when a radio group
        // switches, the clicked button acts last.
        if (row.target == KeyswitchTarget::trill)
        {
            // The references stay good after the loop: row is an entry of the table, and the
            // button itself stays put when its unique_ptr moves into the list.
            button->onClick = [this, &row, &clicked = *button]
            {
                recordClick (row.name,
                             [this, &row, &clicked]
                             {
                                 // The button has already toggled when its click handler runs, so
                                 // a lit button here is one just switched on.
                                 if (clicked.getToggleState())
                                     articulation->selectKeyswitch (row);
                                 else
                                     articulation->trillOff();
                             });
            };
        }
        else
        {
            // JUCE reads group id 0 as no group, so target 0 becomes group 1. Buttons exclude each
            // other by target, not by the titled group they stand in.
            button->setRadioGroupId (1 + (int) row.target);
            button->onClick = [this, &row]
            { recordClick (row.name, [this, &row] { articulation->selectKeyswitch (row); }); };
        }

        addAndMakeVisible (*button);
        keyswitchControls.push_back ({row, std::move (button)});
    }

    // Shows the current articulation from the start, before any click.
    refresh();
}

void KeyswitchPanel::recordClick (const juce::String& name, const std::function<void()>& action)
{
    // Both states are copies, so the undo step can hold them whatever is clicked later.
    const auto before = articulation->currentArticulation();
    action();
    const auto after = articulation->currentArticulation();
    // An action that leaves the articulation as it was makes no step. This also covers a button
    // its radio group switches off, should its action store the choice already in place.
    if (!history.isRecording() || after == before)
        return;
    // The steps outlive the panel: they keep the articulation, which the history is cleared with.
    history.recordChange (
        name, [edited = articulation, after] { edited->restoreArticulation (after); },
        [edited = articulation, before] { edited->restoreArticulation (before); });
}

void KeyswitchPanel::refresh()
{
    // Without notification: lighting a button from the processor's state never runs its action.
    const auto choice = articulation->currentArticulation();
    for (auto& control : keyswitchControls)
        control.button->setToggleState (isKeyswitchSelected (choice, control.row), juce::dontSendNotification);
}

void KeyswitchPanel::resized()
{
    // Leaves 28 pixels at the top for the panel's title and 9 on each side.
    auto column = getLocalBounds().withTrimmedTop (28).reduced (9, 0);
    for (const auto group : {KeyswitchGroup::type, KeyswitchGroup::vibrato, KeyswitchGroup::trills})
        layoutGroup (group, column);
}

// Takes its space off the top of the column it is given, so the next group starts where this one
// ended. A group of four buttons uses 18 + 3 for its title, 4 * (22 + 3) for the buttons and 8
// below them, 129 pixels in all.
void KeyswitchPanel::layoutGroup (KeyswitchGroup group, juce::Rectangle<int>& column)
{
    constexpr int buttonHeight = 22;
    constexpr int gap = 3;
    constexpr int noteNameWidth = 34;

    // The group's value is the index here, so its order must match keyswitchGroupTitles in paint
    // and groupTargets in mouseDown.
    groupTitleAreas[(size_t) group] = column.removeFromTop (18);
    column.removeFromTop (gap);

    for (auto& control : keyswitchControls)
    {
        if (control.row.group != group)
            continue;
        const auto row = column.removeFromTop (buttonHeight);
        // The strip kept free on the right holds the note name; paint writes it there with the
        // same width of 34, so the two change together.
        control.button->setBounds (row.getX(), row.getY(), std::max (0, row.getWidth() - noteNameWidth),
                                   row.getHeight());
        column.removeFromTop (gap);
    }

    column.removeFromTop (8);
}

void KeyswitchPanel::paint (juce::Graphics& g)
{
    panel::paintBackground (g, panel::paintInParentCoordinates (g, *this), "Keyswitches");
    // Added to each stored area, since painting is in the parent's coordinates: in a panel at x
    // 600, a button starting at x 9 is at 609.
    const auto origin = getPosition();

    g.setColour (juce::Colours::lightgrey);
    g.setFont (makeEditorFont (panelTitleFontHeight, true));
    for (size_t i = 0; i < groupTitleAreas.size(); ++i)
    {
        const auto row = groupTitleAreas[i] + origin;
        panel::drawLeft (g, keyswitchGroupTitles[i], row.getX(), row.getY(), row.getWidth(), row.getHeight());
        g.setColour (juce::Colours::grey.withAlpha (0.5f));
        g.drawHorizontalLine (row.getBottom(), (float) row.getX(), (float) row.getRight());
        // The line under the title changed the colour, so it is set back for the next title.
        g.setColour (juce::Colours::lightgrey);
    }

    g.setColour (juce::Colour (noteNameColour));
    g.setFont (makeEditorFont (noteNameFontHeight, true));
    for (const auto& control : keyswitchControls)
    {
        const auto b = control.button->getBounds() + origin;
        panel::drawLeft (g, control.button->noteName, b.getRight() + 4, b.getY(), 34, b.getHeight());
    }
}

void KeyswitchPanel::mouseDown (const juce::MouseEvent& e)
{
    // A right-click on a group's title learns a controller for the group; other clicks do nothing.
    constexpr std::array<LearnTarget, 3> groupTargets{LearnTarget::attack, LearnTarget::vibrato, LearnTarget::trill};
    // isPopupMenu also covers the platform's other ways to ask for a menu, such as a Ctrl-click on
    // macOS.
    if (!e.mods.isPopupMenu())
        return;
    // The event's position is already in the panel's coordinates, like the title areas, so no
    // origin is added as in paint.
    const auto point = e.position.toInt();
    for (size_t i = 0; i < groupTitleAreas.size(); ++i)
        if (groupTitleAreas[i].contains (point))
            learn.show (groupTargets[i], this);
}
