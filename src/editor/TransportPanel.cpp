/*
 * Drives the reference recording and the demo from a strip of buttons and sliders. Clicks act
 * directly on the player's transport and loop fields, while demo requests and file loading go
 * through the reference controls. The way back is refresh(), called by the editor's timer: it
 * reads the player and the demo anew and sets the controls without notification, so a displayed
 * value does not return as a command. The level slider stands apart, bound to its parameter by an
 * attachment. The player, the reference controls and the learn menu are held by reference and must
 * outlive the panel.
 */
#include "editor/TransportPanel.h"

#include "editor/EditorFont.h"
#include "editor/PanelPainting.h"
#include "editor/TimeFormat.h"
#include "engine/ParameterTable.h"

#include <algorithm>
#include <cstring>

namespace
{
// The id must be one that is in the table; the assertion checks this in debug builds only. The
// result refers into the table itself, so nothing is copied.
const ParameterSpec& parameterRow (const char* id)
{
    const auto row =
        std::find_if (parameterTable.begin(), parameterTable.end(),
                      [id] (const ParameterSpec& entry) { return std::strcmp (entry.id, id) == 0; });
    jassert (row != parameterTable.end());
    return *row;
}

// Where the reference chooser opens: the default recording's folder when it exists, else home.
juce::File referenceChooserFolder()
{
#if JUCE_WINDOWS
    return juce::File ("C:\\Dev\\tolvo");
#else
    const auto folder = ReferencePlayer::defaultReferenceFile().getParentDirectory();
    return folder.isDirectory() ? folder : juce::File::getSpecialLocation (juce::File::userHomeDirectory);
#endif
}

// The position slider runs over the whole recording, and over one second while there is none.
double positionRangeEnd (const juce::AudioTransportSource& transport)
{
    // The lower bound keeps the slider's range from being empty. A recording of 0.4 s also gets a
    // range of 1 s, one of 95 s gets 95.
    return std::max (transport.getLengthInSeconds(), 1.0);
}
} // namespace

TransportPanel::TransportPanel (ReferencePlayer& playerToDrive, ReferenceControls& referenceControls,
                                juce::AudioProcessorValueTreeState& parameters, LearnMenu& learn, bool shown)
    : player (playerToDrive), reference (referenceControls), showRow (shown)
{
    // Its clicks outside the controls fall through to the editor beneath it.
    setInterceptsMouseClicks (false, true);

    referenceLabel.setText (referenceText(), juce::dontSendNotification);
    referenceLabel.setFont (makeEditorFont (captionFontHeight));
    panel::setCaption (positionLabel, formatTimeTenths (0.0) + " / " + formatTimeTenths (0.0));

    positionSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    positionSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    positionSlider.setRange (0.0, positionRangeEnd (player.transport), 0.01);
    positionSlider.onValueChange = [this]
    {
        // Only the player's own drag seeks; the timer's updates never do.
        if (positionSlider.isMouseButtonDown())
            player.transport.setPosition (positionSlider.getValue());
    };

    loadButton.onClick = [this] { chooseReferenceFile(); };
    playButton.onClick = [this]
    {
        auto& transport = player.transport;
        if (transport.isPlaying())
            transport.stop();
        else
            player.play(); // from the top again at the end; nothing without a recording
        // The caption is read back from the transport instead of being assumed, so it stays "Play"
        // when play() had nothing to start.
        playButton.setButtonText (transport.isPlaying() ? "Pause" : "Play");
    };
    // The audio thread carries the request out at its next block.
    demoButton.onClick = [this]
    {
        // Every state but idle counts as running, so a second click stops the demo whatever it is
        // doing. The caption is left alone here, as the request has not been carried out yet;
        // refresh() changes it once the state does.
        const bool running = reference.demoState() != DemoState::idle;
        reference.requestDemo (running ? DemoCommand::stop : DemoCommand::start);
    };
    // A and B are positions in seconds. Setting them does not switch the loop on, and the marks on
    // the position slider follow at the next refresh().
    setAButton.onClick = [this] { player.loopStart.store (player.transport.getCurrentPosition()); };
    setBButton.onClick = [this] { player.loopEnd.store (player.transport.getCurrentPosition()); };
    loopButton.onClick = [this] { player.loopEnabled.store (loopButton.getToggleState()); };
    // The player belongs to the processor and outlives the editor, so a reopened window shows the
    // loop switch as it was left.
    loopButton.setToggleState (player.loopEnabled.load(), juce::dontSendNotification);

    for (auto* component : std::initializer_list<juce::Component*>{&loadButton, &playButton, &demoButton,
                                                                   &setAButton, &setBButton, &loopButton,
                                                                   &positionSlider, &positionLabel, &referenceLabel})
    {
        addAndMakeVisible (component);
        // This must follow addAndMakeVisible(), which would otherwise show the controls of a
        // hidden row again.
        component->setVisible (showRow);
    }

    const auto& row = parameterRow ("refLevel");
    levelSlider.group = "Reference";
    levelSlider.slider.setSliderStyle (juce::Slider::LinearHorizontal);
    levelSlider.slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 64, 18);
    levelSlider.slider.setNumDecimalPlacesToDisplay (1);
    // The modifier adds a second way back to the default: a single click with Alt held.
    levelSlider.slider.setDoubleClickReturnValue (true, row.defaultValue, juce::ModifierKeys::altModifier);
    panel::setCaption (levelSlider.label, "Ref level");
    levelSlider.attachment =
        std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (parameters, row.id, levelSlider.slider);
    levelSlider.slider.onContextMenu = [this, &learn] { learn.show (LearnTarget::refLevel, &levelSlider.slider); };
    addAndMakeVisible (levelSlider.slider);
    addAndMakeVisible (levelSlider.label);
    levelSlider.slider.setVisible (showRow);
    levelSlider.label.setVisible (showRow);

    const juce::String levelTip = "Ref level: how loud the reference recording plays, in dB.";
    levelSlider.slider.setTooltip (levelTip);
    levelSlider.label.setTooltip (levelTip);
    loadButton.setTooltip ("Choose a reference recording: WAV, AIFF, FLAC, Ogg Vorbis or MP3.");
    playButton.setTooltip ("Plays or pauses the reference recording.");
    setAButton.setTooltip ("Sets A, the start of the passage, where the recording is now.");
    setBButton.setTooltip ("Sets B, the end of the passage, where the recording is now.");
    loopButton.setTooltip ("Plays the passage from A to B over and over; the demo repeats too.");
    positionSlider.setTooltip ("Where the recording is; drag to move it.");

    // A hidden row keeps the bounds an empty strip gives it; it is never laid out again.
    if (!showRow)
        layoutRow ({});
}

TransportPanel::~TransportPanel()
{
    // A destroyed chooser never completes, so its action cannot reach a vanishing panel.
    chooser.reset();
}

void TransportPanel::resized()
{
    if (!showRow)
    {
        layoutRow ({});
        return;
    }
    // The row takes the bottom of the panel and the reference line sits directly above it. The
    // editor gives the panel exactly the sum of the two heights.
    auto strip = getLocalBounds();
    layoutRow (strip.removeFromBottom (rowHeight));
    referenceLabel.setBounds (strip.removeFromBottom (referenceLineHeight));
}

// Fixed widths are taken from both ends and the position slider gets what remains. In the editor
// the row is 920 wide: 340 go at the left and 432 at the right, which leaves 148, or 136 after the
// margins. An empty rectangle has nothing to give, so every control then gets empty bounds.
void TransportPanel::layoutRow (juce::Rectangle<int> row)
{
    loadButton.setBounds (row.removeFromLeft (70));
    row.removeFromLeft (4);
    playButton.setBounds (row.removeFromLeft (60));
    row.removeFromLeft (4);
    demoButton.setBounds (row.removeFromLeft (90));
    row.removeFromLeft (8);
    // Wide enough for tenths of a second on both clocks; the position slider gives the room.
    positionLabel.setBounds (row.removeFromLeft (104));

    auto block = row.removeFromRight (230);
    levelSlider.label.setBounds (block.removeFromLeft (60));
    levelSlider.slider.setBounds (block);

    // Taken from the right, so the order is reversed: the loop switch comes first and A last,
    // which puts A to the left of B on screen.
    loopButton.setBounds (row.removeFromRight (86));
    setBButton.setBounds (row.removeFromRight (56));
    row.removeFromRight (4);
    setAButton.setBounds (row.removeFromRight (56));
    positionSlider.setBounds (row.reduced (6, 0));
}

void TransportPanel::refresh()
{
    // Runs whether the row is shown or not.
    const auto& transport = player.transport;
    const double position = transport.getCurrentPosition();

    // While the player holds the slider it is left alone, or the timer would pull it back to the
    // playing position in the middle of a drag.
    if (!positionSlider.isMouseButtonDown())
        positionSlider.setValue (position, juce::dontSendNotification);
    positionLabel.setText (formatTimeTenths (position) + " / " + formatTimeTenths (transport.getLengthInSeconds()),
                           juce::dontSendNotification);
    // The transport also stops by itself at the end of the recording, with no click to change the
    // caption.
    playButton.setButtonText (transport.isPlaying() ? "Pause" : "Play");
    loopButton.setToggleState (player.loopEnabled.load(), juce::dontSendNotification);
    positionSlider.setLoopMarks (player.loopStart.load(), player.loopEnd.load(), player.loopEnabled.load());

    // A state loaded meanwhile may have brought another recording, or named one that is gone.
    referenceLabel.setText (referenceText(), juce::dontSendNotification);
    // The exact comparison is sound because the maximum was set from this same function; the range
    // is set again only when the length has changed.
    if (positionSlider.getMaximum() != positionRangeEnd (transport))
        positionSlider.setRange (0.0, positionRangeEnd (transport), 0.01);

    const bool demoRunning = reference.demoState() != DemoState::idle;
    demoButton.setButtonText (demoRunning ? "Stop demo" : "Ref + synth");

    // Nothing to answer with yet, or nothing to answer: the demo waits, and says why. A running demo can
    // always be stopped.
    const auto answer = reference.demoAnswer();
    // Without a reader source no recording is loaded, whatever stage the answer reports.
    const bool noRecording = player.readerSource == nullptr;
    const bool answerMissing = noRecording || answer.stage == DemoAnswer::Stage::transcribing ||
                               answer.stage == DemoAnswer::Stage::noNotes;
    demoButton.setEnabled (demoRunning || !answerMissing);
    // The missing recording is tested first because it also makes answerMissing true; the answer's
    // own text may be empty in that case and would leave the tooltip blank.
    demoButton.setTooltip (noRecording     ? juce::String (noRecordingForDemoText)
                           : answerMissing ? demoAnswerText (answer)
                                           : juce::String (demoReadyText));
}

// Joins up to three parts: the notice, the recording's name and the state of the demo's answer. A
// notice N with a.wav loaded reads "N (a.wav stays loaded)". The editor also polls this text, so a
// change in it counts as activity and brings the timer back to full pace.
juce::String TransportPanel::referenceText() const
{
    const auto& name = player.referenceName;
    const auto notice = reference.referenceNotice();
    juce::String text;
    if (notice.isNotEmpty())
        text = name.isEmpty() ? notice : notice + " (" + name + " stays loaded)";
    else
        text = name.isNotEmpty() ? name : juce::String ("no reference loaded");

    // An idle or built-in answer gives an empty text, and the dash is then left out too.
    const auto answer = demoAnswerText (reference.demoAnswer());
    return answer.isEmpty() ? text : text + juce::String::fromUTF8 ("  \u2014  ") + answer;
}

// Serves both the reference line and the demo button's tooltip. Twelve notes with a tuning of
// 442.3 read "Demo ready: 12 notes, heard at A4 = 442.3 Hz (the instrument keeps its own a4)"; a
// tuning of zero drops everything from the comma on.
juce::String TransportPanel::demoAnswerText (const DemoAnswer::Status& status)
{
    switch (status.stage)
    {
        case DemoAnswer::Stage::transcribing:
            return juce::String::fromUTF8 ("Listening to the recording\u2026");
        case DemoAnswer::Stage::ready:
            if (status.builtIn)
                return {};
            return "Demo ready: " + juce::String (status.notes) + (status.notes == 1 ? " note" : " notes") +
                   (status.tuningA4Hz > 0.0f ? ", heard at A4 = " + juce::String (status.tuningA4Hz, 1) +
                                                    " Hz (the instrument keeps its own a4)"
                                             : juce::String());
        case DemoAnswer::Stage::noNotes:
            return "No notes for the demo: " + status.reason;
        case DemoAnswer::Stage::idle:
            break;
    }
    return {};
}

void TransportPanel::chooseReferenceFile()
{
    // The chooser is a member because launchAsync() returns at once and the object must live until
    // the choice is made. Opening it again replaces, and so dismisses, one still open.
    chooser = std::make_unique<juce::FileChooser> ("Choose a reference recording", referenceChooserFolder(),
                                                   referenceFilePatterns(), true, false, nullptr);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [this] (const juce::FileChooser& finished) { useReferenceFile (finished.getResult()); });
}

juce::String TransportPanel::referenceFilePatterns() const
{
    // Every extension the player has a reader for, so no file that would load is hidden.
    return player.formatManager.getWildcardForAllFormats();
}

void TransportPanel::useReferenceFile (const juce::File& file)
{
    // A cancelled chooser gives no file. A refused file changes nothing; the player is told why.
    if (!file.existsAsFile())
        return;
    juce::String reason;
    // On refusal the return comes before the label and the range are touched, so both go on
    // describing the recording loaded before.
    if (!reference.loadReference (file, &reason))
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Recording not loaded",
                                                file.getFileName() + ": " + reason);
        return;
    }

    // Shows the new name and length at once instead of at the next tick; refresh() then puts the
    // full text, with the demo's answer, in its place.
    referenceLabel.setText (player.referenceName, juce::dontSendNotification);
    positionSlider.setRange (0.0, positionRangeEnd (player.transport), 0.01);
}
