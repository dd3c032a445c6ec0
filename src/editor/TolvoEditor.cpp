#include "editor/TolvoEditor.h"

#include "editor/BuildInfo.h"
#include "editor/ControlChange.h"
#include "editor/EditorFont.h"
#include "editor/InterfaceTypeface.h"
#include "editor/TimeFormat.h"
#include "engine/ParameterTable.h"
#include "spectrum/Palette.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr int timerHz = 15;

// After a second in which nothing the editor shows has changed it polls five times a second, and
// returns to its full pace at the first change it sees. These slow looks are the only ones while the
// window rests: the spectrum view and the keyboard sleep, and a sound or a key found here wakes them,
// so the first note after a rest shows within a fifth of a second.
constexpr int restingTimerHz = 5;
constexpr int ticksBeforeResting = timerHz;

constexpr juce::uint32 keyswitchButtonColour = 0xff3b5a78;
constexpr juce::uint32 noteNameColour = 0xff6fd0ff;

constexpr float headerTextFontHeight = 13.0f;
constexpr float noteNameFontHeight = 12.0f;
constexpr float cornerSize = 6.0f;

// The keyboard runs from the lowest keyswitch (C1) to C6; 36 white keys fill its width.
constexpr int lowestKey = 24;
constexpr int highestKey = 84;
constexpr float whiteKeyCount = 36.0f;

constexpr const char* spectrumVisibleProperty = "spectrumVisible";
constexpr const char* editorScaleProperty = "editorScale";
constexpr const char* soundGroup = "Sound";
constexpr const char* referenceGroup = "Reference";

const ParameterSpec& parameterRow (const char* id)
{
    const auto row =
        std::find_if (parameterTable.begin(), parameterTable.end(),
                      [id] (const ParameterSpec& entry) { return std::strcmp (entry.id, id) == 0; });
    jassert (row != parameterTable.end());
    return *row;
}

void setCaption (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (makeEditorFont (captionFontHeight));
}

// Where the reference chooser opens: the default recording's folder when it exists, else home.
juce::File referenceChooserFolder()
{
#if JUCE_WINDOWS
    return juce::File ("C:\\Dev\\tolvo");
#else
    const auto folder = TolvoProcessor::defaultReferenceFile().getParentDirectory();
    return folder.isDirectory() ? folder : juce::File::getSpecialLocation (juce::File::userHomeDirectory);
#endif
}

// The position slider runs over the whole recording, and over one second while there is none.
double positionRangeEnd (const juce::AudioTransportSource& transport)
{
    return std::max (transport.getLengthInSeconds(), 1.0);
}
} // namespace

TolvoEditor::TolvoEditor (TolvoProcessor& processorToEdit)
    : juce::AudioProcessorEditor (processorToEdit), processorRef (processorToEdit),
      spectrumView (processorToEdit),
      showReferencePanel (processorToEdit.wrapperType == juce::AudioProcessor::wrapperType_Standalone &&
                          isDevBuild()),
      keyboard (processorToEdit.keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard)
{
    InterfaceTypeface::apply();
    setLookAndFeel (&mainLookAndFeel);

    keyswitchLookAndFeel.setColour (juce::TextButton::buttonColourId, juce::Colour (keyswitchButtonColour));

    addSoundKnobs();
    addSettingsSliders();
    addKeyswitchButtons();
    addAndMakeVisible (spectrumView);
    addTransportRow();
    addKeyboard();

    spectrumButton.setToggleState (isSpectrumVisible(), juce::dontSendNotification);
    spectrumButton.onClick = [this] { setSpectrumVisible (spectrumButton.getToggleState()); };
    addAndMakeVisible (spectrumButton);

    spectrumView.setVisible (isSpectrumVisible());
    addTooltips();

    // The controls built their text boxes before they had a parent; let them rebuild with the
    // editor's colours (white text, no outline).
    sendLookAndFeelChange();

    const double scale = storedScale();
    setSize (juce::roundToInt (editorWidth * scale), juce::roundToInt (designHeight() * scale));
    setResizable (true, false);
    updateSizeLimits();
    sizeSettled = true;

    startTimerHz (timerHz);
}

void TolvoEditor::addTooltips()
{
    const auto knobTip = [] (const juce::String& id) -> juce::String
    {
        if (id == "level")
            return "Master: the output level in dB. Double-click for 0 dB.";
        if (id == "room")
            return "Reverb: how much of the room the instrument plays in, 0 (dry) to 1. Double-click for 0.3.";
        if (id == "a4")
            return "Tune A4: the pitch of A4 in Hz; every note follows it. Double-click for 446 Hz.";
        return "Ref level: how loud the reference recording plays, in dB.";
    };
    for (auto& knob : parameterSliders)
    {
        juce::String id = "refLevel";
        for (const auto& row : parameterTable)
            if (juce::String (row.name) == knob->label.getText())
                id = row.id;
        knob->slider.setTooltip (knobTip (id));
        knob->label.setTooltip (knobTip (id));
    }

    const auto setBoth = [] (juce::Slider& slider, juce::Label& label, const juce::String& tip)
    {
        slider.setTooltip (tip);
        label.setTooltip (tip);
    };
    setBoth (modWheelSlider, modWheelLabel,
             "The breath: the mod wheel (CC1) times expression (CC11) blows the instrument; 0 is silence. "
             "Right-click here to take the breath from a breath controller (CC2), expression alone or "
             "aftertouch, or to choose a wind controller set-up.");
    setBoth (vibratoAmountSlider, vibratoAmountLabel,
             "How deep the vibrato swings, 1 as the instrument has it. Double-click for 1.");
    setBoth (vibratoSpeedSlider, vibratoSpeedLabel,
             "How fast the vibrato swings, 1 as the instrument has it. Double-click for 1.");
    setBoth (trillSpeedSlider, trillSpeedLabel,
             "How fast a trill alternates, 1 as the instrument has it. Double-click for 1.");

    for (auto& control : keyswitchControls)
    {
        const auto& row = control.row;
        const juce::String what = row.group == KeyswitchGroup::type      ? "The attack of the notes you play: "
                                  : row.group == KeyswitchGroup::vibrato ? "The vibrato: "
                                                                         : "The trill: ";
        control.button->setTooltip (what + row.name + ". Also the keyswitch " + row.noteName + " (MIDI note " +
                                    juce::String (row.note) + "), which never sounds.");
    }

    keyboard.setTooltip (juce::String::fromUTF8 (
        "Click or drag to play: a key's loudness follows where you click on it, softer toward its back, "
        "louder toward its front. The computer keys A W S E D F T G Y H U J K O L P play too, from C5. "
        "C1 to B1 are the keyswitches."));
    spectrumButton.setTooltip ("Shows or hides the spectra: the instrument in orange, the reference recording in blue.");

    loadButton.setTooltip ("Choose a reference recording: WAV, AIFF, FLAC, Ogg Vorbis or MP3.");
    playButton.setTooltip ("Plays or pauses the reference recording.");
    setAButton.setTooltip ("Sets A, the start of the passage, where the recording is now.");
    setBButton.setTooltip ("Sets B, the end of the passage, where the recording is now.");
    loopButton.setTooltip ("Plays the passage from A to B over and over; the demo repeats too.");
    positionSlider.setTooltip ("Where the recording is; drag to move it.");

    // Tooltips show in the editor's own window, in a host as in the application. The tooltip window
    // looks at the mouse eight times a second, so it is there only while the mouse moves over the
    // editor and a few seconds after: a window at rest is not woken for it.
    addMouseListener (this, true);
}

void TolvoEditor::mouseEnter (const juce::MouseEvent&)
{
    mouseSeen();
}

void TolvoEditor::mouseMove (const juce::MouseEvent&)
{
    mouseSeen();
}

void TolvoEditor::mouseExit (const juce::MouseEvent&)
{
    if (!isMouseOver (true))
        tooltipWindow.reset();
}

void TolvoEditor::mouseSeen()
{
    lastMouseMs = juce::Time::getMillisecondCounter();
    if (tooltipWindow == nullptr)
        tooltipWindow = std::make_unique<juce::TooltipWindow> (this);
}

TolvoEditor::~TolvoEditor()
{
    // The look-and-feels are members too: no component may still point at one when it goes.
    for (auto& control : keyswitchControls)
        control.button->setLookAndFeel (nullptr);
    setLookAndFeel (nullptr);

    // A destroyed chooser never completes, so its action cannot reach a vanishing editor.
    chooser.reset();
}

juce::AudioProcessorEditor* TolvoEditor::create (TolvoProcessor& processor)
{
    return new TolvoEditor (processor);
}

void TolvoEditor::addSoundKnobs()
{
    for (const auto& row : parameterTable)
    {
        if (std::strcmp (row.id, "refLevel") == 0)
            continue;

        auto knob = std::make_unique<ParameterSlider>();
        knob->group = row.group;
        knob->slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob->slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 72, 16);
        knob->slider.setNumDecimalPlacesToDisplay (row.decimals);
        knob->slider.setDoubleClickReturnValue (true, row.defaultValue, juce::ModifierKeys::altModifier);
        setCaption (knob->label, row.name);
        knob->label.setJustificationType (juce::Justification::centred);
        knob->attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
            processorRef.parameters, row.id, knob->slider);

        if (auto* parameter = processorRef.parameters.getParameter (row.id))
            recordGestures (
                knob->slider, row.name, [parameter] { return parameter->getValue(); },
                [parameter] (float value)
                {
                    parameter->beginChangeGesture();
                    parameter->setValueNotifyingHost (value);
                    parameter->endChangeGesture();
                });

        const auto target = (LearnTarget) (firstKnobTarget + (int) (&row - parameterTable.data()));
        knob->slider.onContextMenu = [this, target, slider = &knob->slider] { showLearnMenu (target, slider); };

        addAndMakeVisible (knob->slider);
        addAndMakeVisible (knob->label);
        parameterSliders.push_back (std::move (knob));
    }
}

void TolvoEditor::addSettingsSliders()
{
    modWheelSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    modWheelSlider.setRange (SessionState::modWheelRange.min, SessionState::modWheelRange.max, 0.001);
    modWheelSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 48, 18);
    modWheelSlider.setNumDecimalPlacesToDisplay (2);
    modWheelSlider.setValue (processorRef.breathWheel(), juce::dontSendNotification);
    modWheelSlider.onValueChange = [this]
    { processorRef.modWheel.store ((float) modWheelSlider.getValue()); };
    setCaption (modWheelLabel, "Mod wheel (CC1)");
    recordGestures (
        modWheelSlider, modWheelLabel.getText(), [this] { return processorRef.modWheel.load(); },
        [&edited = processorRef] (float value) { edited.modWheel.store (value); });
    addAndMakeVisible (modWheelSlider);
    addAndMakeVisible (modWheelLabel);

    // A right-click anywhere on the row chooses what blows into the instrument, and how it is read.
    modWheelSlider.onContextMenu = [this] { showModWheelRowMenu(); };
    modWheelLabel.addMouseListener (this, false);

    // The three factors: 1.0 is the instrument's own vibrato and trill; a double-click returns there.
    const auto addFactorSlider = [this] (juce::Slider& slider, juce::Label& label, const char* caption,
                                         SessionState::Range range, std::atomic<float>& field)
    {
        slider.setSliderStyle (juce::Slider::LinearHorizontal);
        slider.setRange (range.min, range.max, 0.01);
        slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 48, 18);
        slider.setNumDecimalPlacesToDisplay (2);
        slider.setDoubleClickReturnValue (true, 1.0, juce::ModifierKeys::altModifier);
        slider.setValue (field.load(), juce::dontSendNotification);
        slider.onValueChange = [&slider, &field] { field.store ((float) slider.getValue()); };
        setCaption (label, caption);
        recordGestures (
            slider, caption, [&field] { return field.load(); }, [&field] (float value) { field.store (value); });
        addAndMakeVisible (slider);
        addAndMakeVisible (label);
    };

    addFactorSlider (vibratoAmountSlider, vibratoAmountLabel, "Vibrato amount", SessionState::vibratoAmountRange,
                     processorRef.vibratoAmount);
    vibratoAmountSlider.onContextMenu = [this] { showLearnMenu (LearnTarget::vibratoAmount, &vibratoAmountSlider); };
    vibratoSpeedSlider.onContextMenu = [this] { showLearnMenu (LearnTarget::vibratoSpeed, &vibratoSpeedSlider); };
    trillSpeedSlider.onContextMenu = [this] { showLearnMenu (LearnTarget::trillSpeed, &trillSpeedSlider); };
    addFactorSlider (vibratoSpeedSlider, vibratoSpeedLabel, "Vibrato speed", SessionState::vibratoSpeedRange,
                     processorRef.vibratoSpeed);
    addFactorSlider (trillSpeedSlider, trillSpeedLabel, "Trill speed", SessionState::trillSpeedRange,
                     processorRef.trillSpeed);
}

void TolvoEditor::addKeyswitchButtons()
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
            button->onClick = [this, &row, &clicked = *button]
            {
                recordKeyswitchClick (row.name,
                                      [this, &row, &clicked]
                                      {
                                          if (clicked.getToggleState())
                                          {
                                              processorRef.selectKeyswitch (row);
                                          }
                                          else
                                          {
                                              processorRef.trillInterval.store (0);
                                              processorRef.onceTrillUsed.store (0);
                                          }
                                      });
            };
        }
        else
        {
            button->setRadioGroupId (1 + (int) row.target);
            button->onClick = [this, &row]
            { recordKeyswitchClick (row.name, [this, &row] { processorRef.selectKeyswitch (row); }); };
        }

        addAndMakeVisible (*button);
        keyswitchControls.push_back ({row, std::move (button)});
    }

    refreshKeyswitchButtons();
}

void TolvoEditor::recordGestures (juce::Slider& slider, const juce::String& name, std::function<float()> read,
                                  std::function<void (float)> write)
{
    // A drag, a wheel turn, a typed value or a double-click each come as one gesture.
    auto before = std::make_shared<float> (0.0f);
    slider.onDragStart = [this, before, read, name]
    {
        if (undoManager == nullptr)
            return;
        undoManager->beginNewTransaction (name);
        *before = read();
    };
    slider.onDragEnd = [this, before, read, write, name]
    {
        if (undoManager == nullptr)
            return;
        const float after = read();
        const float was = *before;
        if (after != was)
            undoManager->perform (new ControlChange ([write, after] { write (after); }, [write, was] { write (was); }),
                                  name);
    };
}

void TolvoEditor::recordKeyswitchClick (const juce::String& name, const std::function<void()>& action)
{
    const auto before = processorRef.currentArticulation();
    action();
    const auto after = processorRef.currentArticulation();
    if (undoManager == nullptr || after == before)
        return;
    undoManager->beginNewTransaction (name);
    // The steps outlive the editor: they hold the processor, which the history is cleared with.
    auto& edited = processorRef;
    undoManager->perform (new ControlChange ([&edited, after] { restoreArticulation (edited, after); },
                                             [&edited, before] { restoreArticulation (edited, before); }),
                          name);
}

void TolvoEditor::restoreArticulation (TolvoProcessor& target, const ArticulationChoice& choice)
{
    // A trill that comes back is a new trill: it re-arms the Once rule, as its keyswitch does. The
    // buttons light from these on the editor's next tick.
    if (choice.trillInterval > 0 && choice.trillInterval != target.trillInterval.load())
        target.onceTrillUsed.store (0);
    target.articulationType.store (choice.articulationType);
    target.autoVibrato.store (choice.autoVibrato);
    target.fastVibrato.store (choice.fastVibrato);
    target.trillInterval.store (choice.trillInterval);
    target.trillContinuous.store (choice.trillContinuous);
}

void TolvoEditor::addTransportRow()
{
    referenceLabel.setText (referenceText(), juce::dontSendNotification);
    referenceLabel.setFont (makeEditorFont (captionFontHeight));
    setCaption (positionLabel, formatTimeTenths (0.0) + " / " + formatTimeTenths (0.0));

    positionSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    positionSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    positionSlider.setRange (0.0, positionRangeEnd (processorRef.transport), 0.01);
    positionSlider.onValueChange = [this]
    {
        // Only the player's own drag seeks; the timer's updates never do.
        if (positionSlider.isMouseButtonDown())
            processorRef.transport.setPosition (positionSlider.getValue());
    };

    loadButton.onClick = [this] { chooseReferenceFile(); };
    playButton.onClick = [this]
    {
        auto& transport = processorRef.transport;
        if (transport.isPlaying())
            transport.stop();
        else
            processorRef.referencePlayer.play(); // from the top again at the end; nothing without a recording
        playButton.setButtonText (transport.isPlaying() ? "Pause" : "Play");
    };
    // The audio thread carries the request out at its next block.
    demoButton.onClick = [this]
    {
        const bool running = fromInt<DemoState> (processorRef.demoState.load()) != DemoState::idle;
        processorRef.demoCommand.store (toInt (running ? DemoCommand::stop : DemoCommand::start));
    };
    setAButton.onClick = [this]
    { processorRef.loopStart.store (processorRef.transport.getCurrentPosition()); };
    setBButton.onClick = [this] { processorRef.loopEnd.store (processorRef.transport.getCurrentPosition()); };
    loopButton.onClick = [this] { processorRef.loopEnabled.store (loopButton.getToggleState()); };
    loopButton.setToggleState (processorRef.loopEnabled.load(), juce::dontSendNotification);

    for (auto* component : std::initializer_list<juce::Component*>{
             &loadButton, &playButton, &demoButton, &setAButton, &setBButton, &loopButton, &positionSlider,
             &positionLabel, &referenceLabel})
    {
        addAndMakeVisible (component);
        component->setVisible (showReferencePanel);
    }

    const auto& row = parameterRow ("refLevel");
    auto level = std::make_unique<ParameterSlider>();
    level->group = referenceGroup;
    level->slider.setSliderStyle (juce::Slider::LinearHorizontal);
    level->slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 64, 18);
    level->slider.setNumDecimalPlacesToDisplay (1);
    level->slider.setDoubleClickReturnValue (true, row.defaultValue, juce::ModifierKeys::altModifier);
    setCaption (level->label, "Ref level");
    level->attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
        processorRef.parameters, row.id, level->slider);
    level->slider.onContextMenu = [this, slider = &level->slider] { showLearnMenu (LearnTarget::refLevel, slider); };
    addAndMakeVisible (level->slider);
    addAndMakeVisible (level->label);
    level->slider.setVisible (showReferencePanel);
    level->label.setVisible (showReferencePanel);
    parameterSliders.push_back (std::move (level));
}

void TolvoEditor::addKeyboard()
{
    keyboard.setAvailableRange (lowestKey, highestKey);
    keyboard.setKeyWidth (26.0f);
    keyboard.setOctaveForMiddleC (4); // note 24 is C1, as the keyswitch names say
    keyboard.setLowestVisibleKey (lowestKey);
    addAndMakeVisible (keyboard);
}

bool TolvoEditor::isSpectrumVisible() const
{
    return (bool) processorRef.parameters.state.getProperty (spectrumVisibleProperty, true);
}

void TolvoEditor::setSpectrumVisible (bool visible)
{
    processorRef.parameters.state.setProperty (spectrumVisibleProperty, visible, nullptr);
    spectrumView.setVisible (visible);
    spectrumButton.setToggleState (visible, juce::dontSendNotification);
    // Sized before the limits change, so the new proportions are not forced onto the old size.
    const double scale = getEditorScale();
    setSize (juce::roundToInt (editorWidth * scale), juce::roundToInt (designHeight() * scale));
    updateSizeLimits();
}

int TolvoEditor::designHeight() const
{
    return isSpectrumVisible() ? heightWithSpectrum : heightWithoutSpectrum;
}

double TolvoEditor::storedScale() const
{
    // A state from elsewhere may hold anything here: what is not a number in range is the design size.
    const auto text = processorRef.parameters.state.getProperty (editorScaleProperty).toString().trim();
    if (text.isEmpty() || !text.containsOnly ("0123456789.") || text.indexOfChar ('.') != text.lastIndexOfChar ('.'))
        return 1.0;
    const double scale = text.getDoubleValue();
    return (scale >= smallestScale && scale <= largestScale) ? scale : 1.0;
}

double TolvoEditor::getEditorScale() const
{
    if (getWidth() <= 0)
        return storedScale();
    return std::clamp ((double) getWidth() / editorWidth, smallestScale, largestScale);
}

void TolvoEditor::updateSizeLimits()
{
    // The window keeps the editor's proportions while it is dragged; the switch changes them. The
    // proportions come first: new limits put the present size through the constrainer at once.
    const int height = designHeight();
    if (auto* sizeConstrainer = getConstrainer())
        sizeConstrainer->setFixedAspectRatio ((double) editorWidth / height);
    setResizeLimits (juce::roundToInt (editorWidth * smallestScale), juce::roundToInt (height * smallestScale),
                     juce::roundToInt (editorWidth * largestScale), juce::roundToInt (height * largestScale));
}

void TolvoEditor::chooseReferenceFile()
{
    chooser = std::make_unique<juce::FileChooser> ("Choose a reference recording", referenceChooserFolder(),
                                                   referenceFilePatterns(), true, false, nullptr);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [this] (const juce::FileChooser& finished) { onReferenceChosen (finished); });
}

juce::String TolvoEditor::referenceFilePatterns() const
{
    // Every extension the player has a reader for, so no file that would load is hidden.
    return processorRef.formatManager.getWildcardForAllFormats();
}

void TolvoEditor::onReferenceChosen (const juce::FileChooser& finishedChooser)
{
    useReferenceFile (finishedChooser.getResult());
}

void TolvoEditor::useReferenceFile (const juce::File& file)
{
    // A cancelled chooser gives no file. A refused file changes nothing; the player is told why.
    if (!file.existsAsFile())
        return;
    juce::String reason;
    if (!processorRef.loadReference (file, &reason))
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Recording not loaded",
                                                file.getFileName() + ": " + reason);
        return;
    }

    referenceLabel.setText (processorRef.referenceName, juce::dontSendNotification);
    positionSlider.setRange (0.0, positionRangeEnd (processorRef.transport), 0.01);
}

juce::PopupMenu TolvoEditor::createBreathSourceMenu (BreathSource ticked, int firstItemId)
{
    juce::PopupMenu menu;
    int itemId = firstItemId;
    for (const auto& row : breathSourceTable)
        menu.addItem (itemId++, juce::String::fromUTF8 (row.menuText), true, row.source == ticked);
    return menu;
}

void TolvoEditor::mouseDown (const juce::MouseEvent& e)
{
    // The editor listens to the row's caption; a right-click on a keyswitch group's title learns a
    // controller for the group; its other clicks fall through to nothing.
    if (e.eventComponent == &modWheelLabel && e.mods.isPopupMenu())
        showModWheelRowMenu();
    constexpr std::array<LearnTarget, 3> groupTargets{LearnTarget::attack, LearnTarget::vibrato, LearnTarget::trill};
    const auto designPoint = (e.position / (float) getEditorScale()).toInt(); // the titles are laid out unscaled
    for (size_t i = 0; i < groupTitleAreas.size(); ++i)
        if (e.eventComponent == this && e.mods.isPopupMenu() && groupTitleAreas[i].contains (designPoint))
            showLearnMenu (groupTargets[i], this);
}

juce::PopupMenu TolvoEditor::createLearnMenu (LearnTarget target) const
{
    const auto& learn = processorRef.midiLearn;
    juce::PopupMenu menu;
    menu.addItem (learnItem, "Learn MIDI controller", true, learn.learning() == target);
    const int controller = learn.controllerOf (target);
    menu.addItem (forgetItem,
                  controller == MidiLearn::noController ? juce::String ("Forget")
                                                        : "Forget CC " + juce::String (controller),
                  controller != MidiLearn::noController);
    if (learn.learning() == target)
        menu.addItem (-1, "Waiting for a controller: CC1, CC2 or CC11 learned here no longer blows", false, false);
    else if (MidiLearn::isBreathController (controller))
        menu.addItem (-1, "CC " + juce::String (controller) + " no longer blows while it is learned", false, false);
    return menu;
}

void TolvoEditor::learnMenuFinished (LearnTarget target, int itemId)
{
    auto& learn = processorRef.midiLearn;
    if (itemId == learnItem)
    {
        // Choosing it again while it waits stops the waiting.
        if (learn.learning() == target)
            learn.stopLearning();
        else
            learn.learn (target);
    }
    else if (itemId == forgetItem)
        learn.forget (target);
}

void TolvoEditor::showLearnMenu (LearnTarget target, juce::Component* near)
{
    createLearnMenu (target).showMenuAsync (
        juce::PopupMenu::Options().withTargetComponent (near).withMousePosition(),
        [editor = juce::Component::SafePointer<TolvoEditor> (this), target] (int itemId)
        {
            if (editor != nullptr)
                editor->learnMenuFinished (target, itemId);
        });
}

juce::PopupMenu TolvoEditor::createModWheelRowMenu() const
{
    auto menu = createBreathSourceMenu (processorRef.getBreathSource(), firstBreathSourceItem);
    menu.addSeparator();
    menu.addSubMenu (WindControllerMenu::title,
                     windControllerMenu.create (processorRef.getBreathSource(), processorRef.windSettings()));
    menu.addItem (breathResponseItem, juce::String::fromUTF8 (BreathResponseWindow::menuText));
    menu.addSeparator();
    const auto learnMenu = createLearnMenu (LearnTarget::modWheel);
    for (juce::PopupMenu::MenuItemIterator items (learnMenu); items.next();)
        menu.addItem (items.getItem());
    return menu;
}

void TolvoEditor::showModWheelRowMenu()
{
    // The menu outlives a click; an editor closed meanwhile is simply not told the answer.
    createModWheelRowMenu().showMenuAsync (
        juce::PopupMenu::Options().withTargetComponent (&modWheelSlider),
        [editor = juce::Component::SafePointer<TolvoEditor> (this)] (int itemId)
        {
            if (editor != nullptr)
                editor->modWheelRowMenuFinished (itemId);
        });
}

void TolvoEditor::modWheelRowMenuFinished (int itemId)
{
    // 0 is a menu dismissed without a choice.
    if (itemId == learnItem || itemId == forgetItem)
    {
        learnMenuFinished (LearnTarget::modWheel, itemId);
        return;
    }
    if (itemId == breathResponseItem)
    {
        showBreathResponse();
        return;
    }
    if (windControllerMenu.choose (itemId, processorRef))
        return;
    const int index = itemId - firstBreathSourceItem;
    if (index >= 0 && index < (int) breathSourceTable.size())
        processorRef.setBreathSource (breathSourceTable[(size_t) index].source);
}

void TolvoEditor::showBreathResponse()
{
    if (breathResponseWindow == nullptr)
    {
        breathResponseWindow = std::make_unique<BreathResponseWindow> (processorRef);
        breathResponseWindow->centreAroundComponent (this, breathResponseWindow->getWidth(),
                                                     breathResponseWindow->getHeight());
    }
    breathResponseWindow->setVisible (true);
    breathResponseWindow->toFront (true);
}

juce::String TolvoEditor::referenceText() const
{
    const auto& name = processorRef.referenceName;
    const auto& notice = processorRef.referenceNotice;
    juce::String text;
    if (notice.isNotEmpty())
        text = name.isEmpty() ? notice : notice + " (" + name + " stays loaded)";
    else
        text = name.isNotEmpty() ? name : juce::String ("no reference loaded");

    const auto answer = demoAnswerText (processorRef.demoAnswer.status());
    return answer.isEmpty() ? text : text + juce::String::fromUTF8 ("  \u2014  ") + answer;
}

juce::String TolvoEditor::demoAnswerText (const DemoAnswer::Status& status)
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

TolvoEditor::PolledState TolvoEditor::pollProcessor() const
{
    const auto& transport = processorRef.transport;
    return {transport.getCurrentPosition(),
            transport.getLengthInSeconds(),
            transport.isPlaying(),
            fromInt<DemoState> (processorRef.demoState.load()),
            processorRef.loopStart.load(),
            processorRef.loopEnd.load(),
            processorRef.loopEnabled.load(),
            referenceText(),
            processorRef.currentArticulation(),
            {processorRef.breathWheel(), processorRef.vibratoAmount.load(), processorRef.vibratoSpeed.load(),
             processorRef.trillSpeed.load()}};
}

void TolvoEditor::paceTimer()
{
    auto now = pollProcessor();
    const bool changed = !(now == lastPolled);
    lastPolled = std::move (now);

    // A stopped timer stays stopped: the pace only changes while it runs.
    if (changed)
    {
        unchangedTicks = 0;
        if (isTimerRunning() && getTimerInterval() != 1000 / timerHz)
            startTimerHz (timerHz);
    }
    else if (++unchangedTicks == ticksBeforeResting && isTimerRunning())
    {
        startTimerHz (restingTimerHz);
    }
}

void TolvoEditor::wakeRestingViews()
{
    if (spectrumView.isResting())
        spectrumView.timerCallback();
    keyboard.followActivity (!spectrumView.isResting());
}

void TolvoEditor::timerCallback()
{
    if (tooltipWindow != nullptr && juce::Time::getMillisecondCounter() - lastMouseMs > tooltipsStayMs)
        tooltipWindow.reset();
    paceTimer();
    wakeRestingViews();
    refreshTransportRow();

    // The chosen breath input, the demo and a restored state move the sliders; the player's own hand
    // on a slider wins.
    const std::pair<juce::Slider*, float> settings[] = {{&modWheelSlider, processorRef.breathWheel()},
                                                        {&vibratoAmountSlider, processorRef.vibratoAmount.load()},
                                                        {&vibratoSpeedSlider, processorRef.vibratoSpeed.load()},
                                                        {&trillSpeedSlider, processorRef.trillSpeed.load()}};
    for (const auto& [slider, value] : settings)
        if (!slider->isMouseButtonDown())
            slider->setValue (value, juce::dontSendNotification);

    refreshKeyswitchButtons();

    // A scale or map loaded from the menu, or a restored state, names its tuning in the header.
    const auto& tuning = processorRef.tuning();
    const auto line = tuning.isEqualTemperament() ? juce::String() : "Tuning: " + tuning.name;
    if (line != tuningLine)
    {
        tuningLine = line;
        repaint (headerArea);
    }
}

void TolvoEditor::refreshTransportRow()
{
    // Runs whether the row is shown or not.
    const auto& transport = processorRef.transport;
    const double position = transport.getCurrentPosition();

    if (!positionSlider.isMouseButtonDown())
        positionSlider.setValue (position, juce::dontSendNotification);
    positionLabel.setText (formatTimeTenths (position) + " / " + formatTimeTenths (transport.getLengthInSeconds()),
                           juce::dontSendNotification);
    playButton.setButtonText (transport.isPlaying() ? "Pause" : "Play");
    loopButton.setToggleState (processorRef.loopEnabled.load(), juce::dontSendNotification);
    positionSlider.setLoopMarks (processorRef.loopStart.load(), processorRef.loopEnd.load(),
                                 processorRef.loopEnabled.load());

    // A state loaded meanwhile may have brought another recording, or named one that is gone.
    referenceLabel.setText (referenceText(), juce::dontSendNotification);
    if (positionSlider.getMaximum() != positionRangeEnd (transport))
        positionSlider.setRange (0.0, positionRangeEnd (transport), 0.01);

    const bool demoRunning = fromInt<DemoState> (processorRef.demoState.load()) != DemoState::idle;
    demoButton.setButtonText (demoRunning ? "Stop demo" : "Ref + synth");

    // Nothing to answer with yet, or nothing to answer: the demo waits, and says why. A running demo can
    // always be stopped.
    const auto answer = processorRef.demoAnswer.status();
    const bool noRecording = processorRef.readerSource == nullptr;
    const bool answerMissing = noRecording || answer.stage == DemoAnswer::Stage::transcribing ||
                               answer.stage == DemoAnswer::Stage::noNotes;
    demoButton.setEnabled (demoRunning || !answerMissing);
    demoButton.setTooltip (noRecording     ? juce::String (noRecordingForDemoText)
                           : answerMissing ? demoAnswerText (answer)
                                           : juce::String (demoReadyText));

}

void TolvoEditor::refreshKeyswitchButtons()
{
    // Without notification: lighting a button from the processor's state never runs its action.
    const auto choice = processorRef.currentArticulation();
    for (auto& control : keyswitchControls)
        control.button->setToggleState (isKeyswitchSelected (choice, control.row),
                                        juce::dontSendNotification);
}

void TolvoEditor::resized()
{
    // Every child is laid out at the design size and drawn through the same scale as the panels.
    const double scale = getEditorScale();
    const auto transform = scale == 1.0 ? juce::AffineTransform() : juce::AffineTransform::scale ((float) scale);
    for (auto* child : getChildren())
        child->setTransform (transform);
    // Kept only when the player changed it, so a state that never scaled stays as it was.
    if (sizeSettled && std::abs (scale - storedScale()) > 1.0 / editorWidth)
        processorRef.parameters.state.setProperty (editorScaleProperty, juce::String (scale, 4), nullptr);

    auto area = juce::Rectangle<int> (editorWidth, designHeight()).reduced (12);

    keyswitchArea = area.removeFromLeft (128);
    auto column = keyswitchArea.withTrimmedTop (28).reduced (9, 0);
    for (const auto group : {KeyswitchGroup::type, KeyswitchGroup::vibrato, KeyswitchGroup::trills})
        layoutKeyswitchGroup (group, column);

    area.removeFromLeft (8);

    auto top = area.removeFromTop (136);
    const int topWidth = top.getWidth();
    settingsArea = top.removeFromLeft (std::clamp ((topWidth - 254) / 2, 0, topWidth));
    top.removeFromLeft (8);
    soundArea = top.removeFromLeft (246);
    top.removeFromLeft (8);
    headerArea = top;

    spectrumButton.setBounds (settingsArea.getX(), settingsArea.getBottom() + 4, 110, 24);

    auto knobs = soundArea.withTrimmedTop (24).reduced (6, 0);
    for (auto& knob : parameterSliders)
    {
        if (std::strcmp (knob->group, soundGroup) != 0)
            continue;
        auto knobColumn = knobs.removeFromLeft (78);
        knob->label.setBounds (knobColumn.removeFromTop (16));
        knob->slider.setBounds (knobColumn);
    }

    auto rows = settingsArea.withTrimmedTop (28).reduced (10, 0);
    const std::pair<juce::Label*, juce::Slider*> settings[] = {{&modWheelLabel, &modWheelSlider},
                                                               {&vibratoAmountLabel, &vibratoAmountSlider},
                                                               {&vibratoSpeedLabel, &vibratoSpeedSlider},
                                                               {&trillSpeedLabel, &trillSpeedSlider}};
    for (const auto& [label, slider] : settings)
    {
        auto row = rows.removeFromTop (26);
        label->setBounds (row.removeFromLeft (std::min (116, row.getWidth())));
        slider->setBounds (row);
    }

    // The band under the panels holds only the spectrum switch, placed above.
    area.removeFromTop (8);
    area.removeFromTop (56);

    keyboard.setBounds (area.removeFromBottom (116));
    keyboard.setKeyWidth ((float) keyboard.getWidth() / whiteKeyCount);
    area.removeFromBottom (6);

    if (showReferencePanel)
    {
        layoutTransportRow (area.removeFromBottom (28));
        referenceLabel.setBounds (area.removeFromBottom (18));
    }
    else
    {
        layoutTransportRow ({});
    }

    spectrumView.setBounds (area);
}

void TolvoEditor::layoutKeyswitchGroup (KeyswitchGroup group, juce::Rectangle<int>& column)
{
    constexpr int buttonHeight = 22;
    constexpr int gap = 3;
    constexpr int noteNameWidth = 34;

    groupTitleAreas[(size_t) group] = column.removeFromTop (18);
    column.removeFromTop (gap);

    for (auto& control : keyswitchControls)
    {
        if (control.row.group != group)
            continue;
        const auto row = column.removeFromTop (buttonHeight);
        control.button->setBounds (row.getX(), row.getY(), std::max (0, row.getWidth() - noteNameWidth),
                                   row.getHeight());
        column.removeFromTop (gap);
    }

    column.removeFromTop (8);
}

void TolvoEditor::layoutTransportRow (juce::Rectangle<int> row)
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
    for (auto& level : parameterSliders)
    {
        if (std::strcmp (level->group, referenceGroup) != 0)
            continue;
        level->label.setBounds (block.removeFromLeft (60));
        level->slider.setBounds (block);
    }

    loopButton.setBounds (row.removeFromRight (86));
    setBButton.setBounds (row.removeFromRight (56));
    row.removeFromRight (4);
    setAButton.setBounds (row.removeFromRight (56));
    positionSlider.setBounds (row.reduced (6, 0));
}

void TolvoEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (palette::backgroundColour));
    if (const double scale = getEditorScale(); scale != 1.0)
        g.addTransform (juce::AffineTransform::scale ((float) scale));

    const auto panelFill = juce::Colour (palette::panelColour);
    const auto accent = juce::Colour (palette::accentColour);
    const auto titleFont = makeEditorFont (panelTitleFontHeight, true);
    const auto drawLeft = [&g] (const juce::String& text, int x, int y, int w, int h)
    { g.drawText (text, x, y, w, h, juce::Justification::centredLeft, true); };

    g.setColour (panelFill);
    g.fillRoundedRectangle (headerArea.toFloat(), cornerSize);
    g.setColour (accent);
    g.setFont (titleFont);
    drawLeft ("Tolvo", headerArea.getX() + 10, headerArea.getY() + 4, 260, 18);

    g.setFont (makeEditorFont (headerTextFontHeight));
    g.setColour (juce::Colours::lightgrey);
    drawLeft (versionLine (processorRef.wrapperType, isDevBuild()), headerArea.getX() + 10,
              headerArea.getY() + 28, headerArea.getWidth() - 20, 18);

    g.setColour (juce::Colours::grey);
    g.drawFittedText ("physical model: reed + bore waveguide",
                      {headerArea.getX() + 10, headerArea.getY() + 50,
                       std::max (0, headerArea.getWidth() - 20), std::max (0, headerArea.getHeight() - 50)},
                      juce::Justification::topLeft, 2);

    g.setColour (juce::Colours::lightgrey);
    drawLeft (tuningLine, headerArea.getX() + 10, headerArea.getBottom() - 26, headerArea.getWidth() - 20, 18);

    const std::pair<const char*, juce::Rectangle<int>> panels[] = {
        {"Keyswitches", keyswitchArea}, {"Settings", settingsArea}, {"Sound", soundArea}};
    for (const auto& [title, panel] : panels)
    {
        g.setColour (panelFill);
        g.fillRoundedRectangle (panel.toFloat(), cornerSize);
        g.setColour (accent);
        g.setFont (titleFont);
        drawLeft (title, panel.getX() + 10, panel.getY() + 4, 260, 18);
    }

    g.setColour (juce::Colours::lightgrey);
    g.setFont (titleFont);
    for (size_t i = 0; i < groupTitleAreas.size(); ++i)
    {
        const auto& row = groupTitleAreas[i];
        drawLeft (keyswitchGroupTitles[i], row.getX(), row.getY(), row.getWidth(), row.getHeight());
        g.setColour (juce::Colours::grey.withAlpha (0.5f));
        g.drawHorizontalLine (row.getBottom(), (float) row.getX(), (float) row.getRight());
        g.setColour (juce::Colours::lightgrey);
    }

    g.setColour (juce::Colour (noteNameColour));
    g.setFont (makeEditorFont (noteNameFontHeight, true));
    for (const auto& control : keyswitchControls)
    {
        const auto b = control.button->getBounds();
        drawLeft (control.button->noteName, b.getRight() + 4, b.getY(), 34, b.getHeight());
    }
}
