#pragma once

// The whole content of the instrument's window: header, "Settings" sliders, "Sound" knobs, the
// "Keyswitches" column, the on-screen keyboard, the reference transport row and the spectrum view.
// Lives on the message thread. It writes the processor's parameters through attachments and its
// articulation atomics directly, and a 15 Hz timer polls the processor to follow MIDI and the demo. The
// breath response window it opens is its own, and closes with it.

#include "editor/BreathResponseWindow.h"
#include "editor/ContextMenuSlider.h"
#include "editor/KeyswitchButton.h"
#include "editor/KeyswitchLookAndFeel.h"
#include "editor/ParameterSlider.h"
#include "editor/PositionSlider.h"
#include "editor/RestingKeyboard.h"
#include "editor/TolvoLookAndFeel.h"
#include "editor/WindControllerMenu.h"
#include "processor/TolvoProcessor.h"
#include "spectrum/SpectrumView.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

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
    const juce::String& tuningText() const { return tuningLine; }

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
    void chooseReferenceFile();

    // The breath sources in the table's order, item ids counting up from the first, the given one ticked.
    // The pop-up of the "Mod wheel (CC1)" row and the application's "Breath source" menu.
    static juce::PopupMenu createBreathSourceMenu (BreathSource ticked, int firstItemId);

    // Opens the "Breath response…" window, or brings the one already open to the front. The row's
    // pop-up and the application's Tools menu call it.
    void showBreathResponse();

    void mouseDown (const juce::MouseEvent& e) override;

    // The "Learn MIDI controller" / "Forget" items for a control, as its right-click shows them (the
    // mod wheel row's menu adds them below its own); and what choosing one does.
    juce::PopupMenu createLearnMenu (LearnTarget target) const;
    void learnMenuFinished (LearnTarget target, int itemId);
    static constexpr int learnItem = 700;
    static constexpr int forgetItem = 701;

    // The history the player's knob, slider and keyswitch changes go into, one step per gesture; none
    // (null) records nothing, as in a host, which keeps its own.
    void setUndoManager (juce::UndoManager* history) { undoManager = history; }

private:
    friend struct TolvoEditorProbe; // lets the tests reach the controls

    void timerCallback() override;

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

    // Makes each gesture on the slider one step of the history: the value read at its start, and at
    // its end if it moved.
    void recordGestures (juce::Slider& slider, const juce::String& name, std::function<float()> read,
                         std::function<void (float)> write);
    // Records what a keyswitch button's action changed in the articulation.
    void recordKeyswitchClick (const juce::String& name, const std::function<void()>& action);
    static void restoreArticulation (TolvoProcessor& target, const ArticulationChoice& choice);
    juce::UndoManager* undoManager = nullptr;

    void addSoundKnobs();
    void addSettingsSliders();
    void addKeyswitchButtons();
    void addTransportRow();
    void addKeyboard();

    double storedScale() const;
    bool sizeSettled = false; // the size the constructor sets is the stored one, not a change
    void updateSizeLimits();

    void layoutKeyswitchGroup (KeyswitchGroup group, juce::Rectangle<int>& column);
    void layoutTransportRow (juce::Rectangle<int> row);

    void refreshTransportRow();

    // The line above the transport row: the loaded file's name, or what kept a saved one from loading,
    // and where the demo's answer to it stands.
    juce::String referenceText() const;
    static juce::String demoAnswerText (const DemoAnswer::Status& status); // empty for the built-in phrase
    // Why "Ref + synth" waits while no recording is loaded: the demo plays a passage of one, then answers it.
    static constexpr const char* demoReadyText =
        "Plays the passage from A to B of the recording, then the instrument answers it with the same notes";
    static constexpr const char* noRecordingForDemoText =
        "Load a recording first: the demo plays a passage of it, then the instrument answers it";
    void refreshKeyswitchButtons();
    // What every control does, its MIDI control or keyswitch, shown when the mouse rests on it.
    void addTooltips();
    void mouseEnter (const juce::MouseEvent& event) override;
    void mouseMove (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseSeen();
    juce::uint32 lastMouseMs = 0;
    static constexpr juce::uint32 tooltipsStayMs = 5000; // after the mouse last moved over the editor
    juce::String referenceFilePatterns() const;
    void onReferenceChosen (const juce::FileChooser& finishedChooser);
    void useReferenceFile (const juce::File& file);

    // The pop-up on a right-click of the "Mod wheel (CC1)" row: the breath sources, the "Wind controller"
    // submenu and "Breath response…"; and what its choice does.
    juce::PopupMenu createModWheelRowMenu() const;
    void showModWheelRowMenu();
    void showLearnMenu (LearnTarget target, juce::Component* near);
    void modWheelRowMenuFinished (int itemId);
    static constexpr int firstBreathSourceItem = 1;
    static constexpr int breathResponseItem = 10;
    static constexpr WindControllerMenu windControllerMenu{20};

    TolvoProcessor& processorRef;
    TolvoLookAndFeel mainLookAndFeel;
    KeyswitchLookAndFeel keyswitchLookAndFeel;

    std::vector<std::unique_ptr<ParameterSlider>> parameterSliders;

    ContextMenuSlider modWheelSlider;
    ContextMenuSlider vibratoAmountSlider, vibratoSpeedSlider, trillSpeedSlider;
    juce::Label modWheelLabel, vibratoAmountLabel, vibratoSpeedLabel, trillSpeedLabel;

    // One button for each keyswitch row that has one, in the table's order, with its row.
    struct KeyswitchControl
    {
        const Keyswitch& row;
        std::unique_ptr<KeyswitchButton> button;
    };
    std::vector<KeyswitchControl> keyswitchControls;

    SpectrumView spectrumView;

    juce::TextButton loadButton{"Load..."};
    juce::TextButton playButton{"Play"};
    juce::TextButton demoButton{"Ref + synth"};
    juce::TextButton setAButton{"Set A"};
    juce::TextButton setBButton{"Set B"};
    juce::ToggleButton loopButton{"Loop A-B"};
    juce::ToggleButton spectrumButton{"Spectrum"};

    const bool showReferencePanel;

    PositionSlider positionSlider;
    juce::Label positionLabel, referenceLabel;

    RestingKeyboard keyboard;

    std::unique_ptr<juce::FileChooser> chooser;

    // Shows why the demo waits when the pointer rests on its button; a window of its own, not a child,
    // so the editor's layout stays as it is. It exists only while the button has something to say: a
    // tooltip window follows the mouse on timers of its own and the framework's for as long as it lives.
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;

    // Written by resized, read by paint.
    juce::Rectangle<int> keyswitchArea, soundArea, settingsArea, headerArea;

    juce::String tuningLine;
    std::array<juce::Rectangle<int>, 3> groupTitleAreas;

    // Made on first use, and closed with the editor.
    std::unique_ptr<BreathResponseWindow> breathResponseWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TolvoEditor)
};
