#pragma once

// The reference transport row with the line above it: load a recording, play and pause it, start the
// demo, seek, set and enable an A-B loop and set its level ("Ref level"), with the loaded file's name
// (or why a saved one did not load) and where the demo's answer stands. Shown only in a development
// build of the standalone application; elsewhere its controls exist, are kept current and stay
// invisible. Message thread only; the editor's timer calls refresh.

#include "editor/LearnMenu.h"
#include "editor/ParameterSlider.h"
#include "editor/PositionSlider.h"
#include "editor/ReferenceControls.h"
#include "processor/ReferencePlayer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class TransportPanel : public juce::Component
{
public:
    static constexpr int rowHeight = 28;
    static constexpr int referenceLineHeight = 18;

    TransportPanel (ReferencePlayer& player, ReferenceControls& reference,
                    juce::AudioProcessorValueTreeState& parameters, LearnMenu& learnMenu, bool shown);
    ~TransportPanel() override;

    // Opens the chooser for a reference recording; the load button and the window's File menu call it.
    void chooseReferenceFile();

    // Position, clock, play and demo texts, the loop, the reference line; whether the row shows or not.
    void refresh();

    // The row's layout inside the given strip; the reference line, when the row shows, is the strip's
    // top referenceLineHeight pixels and the row the rest.
    void resized() override;

    // The line above the row: the loaded file's name, or what kept a saved one from loading, and where
    // the demo's answer to it stands.
    juce::String referenceText() const;

private:
    friend struct TolvoEditorProbe; // lets the tests reach the controls and the chooser's completion

    void layoutRow (juce::Rectangle<int> row);
    static juce::String demoAnswerText (const DemoAnswer::Status& status); // empty for the built-in phrase
    juce::String referenceFilePatterns() const;
    void useReferenceFile (const juce::File& file);

    // Why "Ref + synth" waits while no recording is loaded: the demo plays a passage of one, then answers it.
    static constexpr const char* demoReadyText =
        "Plays the passage from A to B of the recording, then the instrument answers it with the same notes";
    static constexpr const char* noRecordingForDemoText =
        "Load a recording first: the demo plays a passage of it, then the instrument answers it";

    ReferencePlayer& player;
    ReferenceControls& reference;
    const bool showRow;

    juce::TextButton loadButton{"Load..."};
    juce::TextButton playButton{"Play"};
    juce::TextButton demoButton{"Ref + synth"};
    juce::TextButton setAButton{"Set A"};
    juce::TextButton setBButton{"Set B"};
    juce::ToggleButton loopButton{"Loop A-B"};
    PositionSlider positionSlider;
    juce::Label positionLabel, referenceLabel;
    ParameterSlider levelSlider; // "Ref level"

    std::unique_ptr<juce::FileChooser> chooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TransportPanel)
};
