#pragma once

// The "Settings" panel: the "Mod wheel (CC1)" slider and the three factors (vibrato amount and speed,
// trill speed), each a row with its caption. A right-click on the mod wheel row chooses the breath
// source, a wind controller set-up or opens "Breath response…"; on a factor it learns a MIDI
// controller. The editor's timer brings the sliders back in step with MIDI, the demo and a restored
// state. Message thread only.

#include "editor/ContextMenuSlider.h"
#include "editor/ControlHistory.h"
#include "editor/EditableSettings.h"
#include "editor/LearnMenu.h"
#include "editor/WindControllerMenu.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class SettingsPanel : public juce::Component
{
public:
    // The undo steps keep `settings`, so they outlive the panel. `showBreathResponse` opens the
    // "Breath response…" window, which the editor owns.
    SettingsPanel (std::shared_ptr<EditableSettings> settings, ControlHistory& history, LearnMenu& learnMenu,
                   std::function<void()> showBreathResponse);

    // The breath sources in the table's order, item ids counting up from the first, the given one ticked.
    // The pop-up of the "Mod wheel (CC1)" row and the application's "Breath source" menu.
    static juce::PopupMenu createBreathSourceMenu (BreathSource ticked, int firstItemId);

    // Sets each slider the player is not holding from the settings.
    void refresh();

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override;

private:
    friend struct TolvoEditorProbe; // lets the tests reach the sliders and the row's pop-up


    // The pop-up on a right-click of the "Mod wheel (CC1)" row, and what its choice does.
    juce::PopupMenu createModWheelRowMenu() const;
    void showModWheelRowMenu();
    void modWheelRowMenuFinished (int itemId);
    static constexpr int firstBreathSourceItem = 1;
    static constexpr int breathResponseItem = 10;
    static constexpr WindControllerMenu windControllerMenu{20};

    std::shared_ptr<EditableSettings> settings;
    LearnMenu& learn;
    std::function<void()> openBreathResponse;

    ContextMenuSlider modWheelSlider;
    ContextMenuSlider vibratoAmountSlider, vibratoSpeedSlider, trillSpeedSlider;
    juce::Label modWheelLabel, vibratoAmountLabel, vibratoSpeedLabel, trillSpeedLabel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsPanel)
};
