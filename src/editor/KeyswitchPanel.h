#pragma once

// The "Keyswitches" column: the ten buttons in their groups "Type", "Vibrato" and "Trills", each with
// the name of its keyswitch note beside it. A click stores into the articulation; the editor's timer
// lights the buttons from it, so the column also follows keyswitch notes, the demo and restored state.
// A right-click on a group's title learns a MIDI controller for the group. Message thread only.

#include "editor/ArticulationControls.h"
#include "editor/ControlHistory.h"
#include "editor/KeyswitchButton.h"
#include "editor/KeyswitchLookAndFeel.h"
#include "editor/LearnMenu.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <vector>

class KeyswitchPanel : public juce::Component
{
public:
    // The undo steps keep `articulation`, so they outlive the panel.
    KeyswitchPanel (std::shared_ptr<ArticulationControls> articulation, ControlHistory& history,
                    LearnMenu& learnMenu);
    ~KeyswitchPanel() override;

    // Lights each button from the articulation, without running its action.
    void refresh();

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override;

private:
    friend struct TolvoEditorProbe; // lets the tests reach the buttons

    void addButtons();
    void layoutGroup (KeyswitchGroup group, juce::Rectangle<int>& column);
    // Records what a button's action changed in the articulation.
    void recordClick (const juce::String& name, const std::function<void()>& action);

    std::shared_ptr<ArticulationControls> articulation;
    ControlHistory& history;
    LearnMenu& learn;
    KeyswitchLookAndFeel keyswitchLookAndFeel;

    // One button for each keyswitch row that has one, in the table's order, with its row.
    struct KeyswitchControl
    {
        const Keyswitch& row;
        std::unique_ptr<KeyswitchButton> button;
    };
    std::vector<KeyswitchControl> keyswitchControls;

    // Written by resized, read by paint and by a right-click.
    std::array<juce::Rectangle<int>, 3> groupTitleAreas;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeyswitchPanel)
};
