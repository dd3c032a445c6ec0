#pragma once

// The whole content of the instrument's window, the editor's shell: it arranges the header, the
// "Keyswitches", "Settings" and "Sound" panels, the on-screen keyboard, the reference transport row and
// the spectrum view, scales them together, shows their tooltips and runs the 15 Hz timer that brings
// them in step with MIDI, the demo and restored state. It is the one part of the editor that holds the
// processor; each panel gets only the narrow view it needs. Message thread only. The breath response
// window it opens is its own, and closes with it.

#include "editor/BreathResponseWindow.h"
#include "editor/ControlHistory.h"
#include "editor/HeaderPanel.h"
#include "editor/KeyswitchPanel.h"
#include "editor/LearnMenu.h"
#include "editor/ProcessorControls.h"
#include "editor/RestingKeyboard.h"
#include "editor/SettingsPanel.h"
#include "editor/SoundPanel.h"
#include "editor/TolvoLookAndFeel.h"
#include "editor/TransportPanel.h"
#include "processor/TolvoProcessor.h"
#include "spectrum/SpectrumView.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <array>
#include <memory>

class TolvoEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    static constexpr int editorWidth = 1080;
    static constexpr int heightWithSpectrum = 690;
    static constexpr int heightWithoutSpectrum = 392;

    explicit TolvoEditor (TolvoProcessor& processorToEdit);
    ~TolvoEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // The header's "Tuning: ..." line as the timer last brought it in step; empty in equal temperament,
    // where the header shows none.
    const juce::String& tuningText() const { return header.tuningLine(); }

    // The spectrum switch, stored as "spectrumVisible" in the processor's state (absent means shown).
    bool isSpectrumVisible() const;
    void setSpectrumVisible (bool visible);

    // The editor scales as a whole, every element keeping its place and proportions: the window's
    // width over the design width, from 75 % to 200 %. Kept as "editorScale" in the processor's state,
    // so the size comes back with the state, in the application and in a host.
    static constexpr double smallestScale = 0.75;
    static constexpr double largestScale = 2.0;
    double getEditorScale() const;
    // The unscaled height for the spectrum switch as it stands.
    int designHeight() const;

    // The editor every processor shows; the plug-in's entry point installs it as the processor's factory.
    static juce::AudioProcessorEditor* create (TolvoProcessor& processor);

    // Opens the chooser for a reference recording; the load button and the window's File menu call it.
    void chooseReferenceFile() { transport.chooseReferenceFile(); }

    // The breath sources in the table's order, item ids counting up from the first, the given one ticked.
    // The pop-up of the "Mod wheel (CC1)" row and the application's "Breath source" menu.
    static juce::PopupMenu createBreathSourceMenu (BreathSource ticked, int firstItemId)
    {
        return SettingsPanel::createBreathSourceMenu (ticked, firstItemId);
    }

    // Opens the "Breath response…" window, or brings the one already open to the front. The row's
    // pop-up and the application's Tools menu call it.
    void showBreathResponse();

    // The "Learn MIDI controller" / "Forget" items for a control, as its right-click shows them (the
    // mod wheel row's menu adds them below its own); and what choosing one does.
    juce::PopupMenu createLearnMenu (LearnTarget target) const { return learnMenu.create (target); }
    void learnMenuFinished (LearnTarget target, int itemId) { learnMenu.finished (target, itemId); }
    static constexpr int learnItem = LearnMenu::learnItem;
    static constexpr int forgetItem = LearnMenu::forgetItem;

    // The history the player's knob, slider and keyswitch changes go into, one step per gesture; none
    // (null) records nothing, as in a host, which keeps its own.
    void setUndoManager (juce::UndoManager* history) { controlHistory.setUndoManager (history); }

private:
    friend struct TolvoEditorProbe; // lets the tests reach the controls

    void timerCallback() override;
    void showChosenInstrument();

    // Everything the timer brings into view, to tell a tick that changed something from one that did not.
    struct PolledState
    {
        double position = 0.0, length = 0.0;
        bool playing = false;
        DemoState demoState = DemoState::idle;
        double loopStart = 0.0, loopEnd = 0.0;
        bool loopEnabled = false;
        juce::String reference;
        ArticulationChoice articulation;
        std::array<float, 4> sliders{};

        bool operator== (const PolledState&) const = default;
    };
    PolledState pollProcessor() const;

    // Slows the timer while nothing changes, so a window at rest hardly wakes the program; the slow
    // looks also watch for sound and keys for the spectrum view and the keyboard, which sleep meanwhile.
    void paceTimer();
    void wakeRestingViews();
    PolledState lastPolled;
    int unchangedTicks = 0;

    void addKeyboard();

    double storedScale() const;
    bool sizeSettled = false; // the size the constructor sets is the stored one, not a change
    void updateSizeLimits();

    // What every control does, its MIDI control or keyswitch, shown when the mouse rests on it.
    void mouseEnter (const juce::MouseEvent& event) override;
    void mouseMove (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseSeen();
    juce::uint32 lastMouseMs = 0;
    static constexpr juce::uint32 tooltipsStayMs = 5000; // after the mouse last moved over the editor

    TolvoProcessor& processorRef;
    // The panels' views of the processor; the undo steps share it, so it lives as long as they do.
    const std::shared_ptr<ProcessorControls> controls;
    TolvoLookAndFeel mainLookAndFeel;
    ControlHistory controlHistory;
    LearnMenu learnMenu;
    const bool showReferencePanel;

    HeaderPanel header;
    SoundPanel sound;
    SettingsPanel settings;
    KeyswitchPanel keyswitches;
    SpectrumView spectrumView;
    TransportPanel transport;

    RestingKeyboard keyboard;
    juce::ToggleButton spectrumButton{"Spectrum"};

    // Shows why the demo waits when the pointer rests on its button; a window of its own, not a child,
    // so the editor's layout stays as it is. It exists only while the button has something to say: a
    // tooltip window follows the mouse on timers of its own and the framework's for as long as it lives.
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;

    // Made on first use, and closed with the editor.
    std::unique_ptr<BreathResponseWindow> breathResponseWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TolvoEditor)
};
