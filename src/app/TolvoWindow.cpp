/*
 * Builds the instrument's window on top of the framework's standalone window and routes its menus.
 * A menu click or a matching key ends in menuItemSelected(), which changes the processor or editor
 * directly or hands the job to one of the member parts; when a menu opens, menuStateFor() gathers
 * the ticks and lists afresh. Processor and editor are looked up on each use and may be null,
 * because a reset replaces both. One undo history is shared by the editor and the parts, and has
 * to be cleared before the objects it refers to go. Work that finishes later, such as a message
 * box, holds a SafePointer and checks it before touching the window.
 */
#include "app/TolvoWindow.h"

#include "app/RecordingChoice.h"
#include "editor/BuildInfo.h"
#include "editor/ProcessorControls.h"
#include "processor/TolvoProcessor.h"
#include "spectrum/Palette.h"

#include <BinaryData.h>

TolvoWindow::HolderHandOver TolvoWindow::createHolder (juce::PropertySet* settings)
{
#if JUCE_MAJOR_VERSION >= 8
    // The first false tells the holder not to delete the settings, so the caller has to keep them
    // alive as long as the window; the last one keeps it from opening MIDI inputs by itself.
    return std::make_unique<juce::StandalonePluginHolder> (
        settings, false, juce::String(), nullptr, juce::Array<juce::StandalonePluginHolder::PluginInOuts>(),
        false);
#else
    // Only the pointer travels here. The remaining holder arguments are spelled out again in the
    // constructor's initialiser list, and the two lists have to stay equal for both framework
    // versions to behave alike.
    return {settings};
#endif
}

// The base class is built first, so pluginHolder exists by the time the initialisers call
// settings(). The history is declared ahead of the parts that take a reference to it, which makes
// it outlive them; moving it below them in the class would break that. The order of the steps in
// the body matters too: measure the editor, change the title bar, add the menu bar, then size and
// place the window.
TolvoWindow::TolvoWindow (const juce::String& title, juce::Colour backgroundColour, HolderHandOver holder,
                          Texts textsToShow)
#if JUCE_MAJOR_VERSION >= 8
    : juce::StandaloneFilterWindow (title, backgroundColour, std::move (holder)),
#else
    : juce::StandaloneFilterWindow (title, backgroundColour, holder.settings, false, juce::String(), nullptr,
                                    juce::Array<PluginInOuts>(), false),
#endif
      texts (std::move (textsToShow)),
      windowPlacement (*this, settings()),
      documentFiles ([this] { return instrument(); }, settings(),
                     // The loaded state is the sound now; an undo would mix the two.
                     [this] { history.clearUndoHistory(); }),
      recordingControl ([this] { return instrument(); }, settings(), [this] { updateStatusLine(); }),
      fitLauncher ([this] { return instrument(); }, history),
      matchLauncher ([this] { return instrument(); }, settings()),
      instrumentMenu ([this] { return instrument(); }, history)
{
    // The editor's own size, taken before the menu bar below squeezes the content.
    int editorWidth = 0;
    int editorHeight = 0;
    // Without a processor or an open editor both sizes stay 0, and the resizing further down is
    // skipped.
    if (auto* processor = getAudioProcessor())
        if (auto* editor = processor->getActiveEditor())
        {
            editorWidth = editor->getWidth();
            editorHeight = editor->getHeight();
        }

    // The menu bar takes over the commands of the framework's "Options" button.
    for (auto* child : getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            if (button->getButtonText() == "Options")
                button->setVisible (false);

    // Done before the icon is set: switching the title bar can make the system window anew, and an
    // icon given to the earlier peer would be lost with it.
    setUsingNativeTitleBar (true);

    // The document window draws this icon in its own title bar; the system's title bar and task bar
    // take theirs from the window itself.
    const auto icon =
        juce::ImageCache::getFromMemory (BinaryData::Tolvoicon_png, BinaryData::Tolvoicon_pngSize);
    setIcon (icon);
    if (auto* peer = getPeer())
        peer->setIcon (icon);

    // A height of 0 asks for the look and feel's default menu bar height.
    setMenuBar (this, 0);

    // The area under the menu bar is exactly the editor.
    if (editorWidth > 0 && editorHeight > 0)
        setContentComponentSize (editorWidth, editorHeight);

    // Comes after the content size is set, since that call resizes the window and would otherwise
    // have the last word over what is restored.
    windowPlacement.restore();
    // The base class made the editor without knowing of the history, so it is handed over here,
    // and again after each reset.
    handHistoryToEditor();

    // Without an output the instrument would play into nothing without a word: said once, in a line
    // that stays until a device is open.
    status.setJustificationType (juce::Justification::centredRight);
    status.setColour (juce::Label::textColourId, juce::Colour (palette::accentColour));
    // The label lies over the menu bar, so clicks have to pass through it to the bar.
    status.setInterceptsMouseClicks (false, false);
    // Called on juce::Component by name because the framework's resizable windows expect their
    // content in the content component and declare their own version to warn against adding
    // children directly. This variant also adds the label hidden, leaving updateStatusLine() to
    // decide whether it shows.
    juce::Component::addChildComponent (status);
    getDeviceManager().addChangeListener (this);
    // The listener hears only of later changes, so the state at start has to be looked at once by
    // hand.
    updateStatusLine();
}

TolvoWindow::~TolvoWindow()
{
    // Removed first, so that no device change can reach a window that is being taken apart.
    getDeviceManager().removeChangeListener (this);
    windowPlacement.save();

    // The menu bar must not outlive its model, which goes before the window's bases.
    setMenuBar (nullptr);
}

// A dynamic_cast of null gives null, so one check by the caller covers both no processor and a
// processor of another type.
TolvoProcessor* TolvoWindow::instrument() const
{
    return dynamic_cast<TolvoProcessor*> (getAudioProcessor());
}

juce::PropertySet* TolvoWindow::settings() const
{
    return pluginHolder->settings.get();
}

// Null as well while no editor is open, so callers test the result each time and do not store it.
TolvoEditor* TolvoWindow::getEditor() const
{
    if (auto* processor = getAudioProcessor())
        return dynamic_cast<TolvoEditor*> (processor->getActiveEditor());
    return nullptr;
}

void TolvoWindow::changeListenerCallback (juce::ChangeBroadcaster*)
{
    updateStatusLine();
}

// A recording's text takes precedence: the missing output is mentioned only when the recording has
// nothing to say. Runs at construction, on device changes and whenever the recording control calls
// back.
void TolvoWindow::updateStatusLine()
{
    auto text = recordingControl.statusText();
    if (text.isEmpty() && getDeviceManager().getCurrentAudioDevice() == nullptr)
        text = "No audio output: choose one under Tools > Audio/MIDI settings...";
    status.setText (text, juce::dontSendNotification);
    status.setVisible (text.isNotEmpty());
    // Gives the label its bounds, which nothing else would do when only the text has changed.
    resized();
}

// Calls made while the base class is being constructed go to the base's own version, so the label
// is not touched before it exists. The base lays out the menu bar first, as the label's place is
// taken from it: a bar 800 wide at x 0 gives a label from 300 to 792, leaving the left 300 for the
// menu names.
void TolvoWindow::resized()
{
    juce::StandaloneFilterWindow::resized();
    if (auto* bar = getMenuBarComponent())
        status.setBounds (bar->getBounds().withTrimmedLeft (300).withTrimmedRight (8));
}

void TolvoWindow::moved()
{
    juce::StandaloneFilterWindow::moved();
    windowPlacement.windowMoved();
}

bool TolvoWindow::keyPressed (const juce::KeyPress& key)
{
    // Id 0 means that no menu item has this key, and the key then goes on to the framework's
    // window. A match takes the same path as a click.
    if (const int id = MenuTable::itemForKey (key); id != 0)
    {
        menuItemSelected (id, 0);
        return true;
    }
    return juce::StandaloneFilterWindow::keyPressed (key);
}

void TolvoWindow::handHistoryToEditor()
{
    if (auto* editor = getEditor())
        editor->setUndoManager (&history);
}

// Replaces the framework's own handling, which would save and quit by itself. The window is not
// closed here; it stays until the application ends it, since the quit may have to be retried.
void TolvoWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

juce::StringArray TolvoWindow::getMenuBarNames()
{
    return MenuTable::barNames();
}

// With no processor the fields below the early return keep their defaults. With no editor the
// spectrum counts as visible.
MenuTable::State TolvoWindow::menuState() const
{
    // Read afresh each time a menu opens: the editor's own switches may have moved what it shows.
    const auto* editor = getEditor();
    auto* processor = instrument();
    MenuTable::State state;
    state.devBuild = isDevBuild();
    state.spectrumVisible = editor == nullptr || editor->isSpectrumVisible();
    state.undoable = history.canUndo();
    state.redoable = history.canRedo();
    state.recording = recordingControl.isRecording();
    if (processor == nullptr)
        return state;
    const ProcessorControls controls (*processor);
    state.breathSource = controls.breathSource();
    state.windSettings = controls.windSettings();
    state.recordingReference = processor->recordReference.load();
    state.hasProfile = processor->toneProfile().has_value();
    state.referenceLoaded = processor->readerSource != nullptr;
    state.equalTemperament = processor->tuning().isEqualTemperament();
    state.followTuningMessages = processor->followTuningMessages.load();
    state.mpeInput = processor->mpeInput.load();
    return state;
}

MenuTable::State TolvoWindow::menuStateFor (int topLevelMenuIndex)
{
    // The menu is recognised by its name in the bar, so renaming "Instrument" in the table without
    // changing it here would leave its list empty. An index outside the bar yields an empty name
    // and therefore no list.
    auto state = menuState();
    // The instruments are read from their folder only for the menu that lists them.
    if (MenuTable::barNames()[topLevelMenuIndex] == "Instrument")
    {
        const auto listing = instrumentMenu.list();
        state.instruments = listing.names;
        state.firstPlayerInstrument = listing.firstPlayer;
        state.chosenInstrument = listing.chosen;
    }
    return state;
}

juce::PopupMenu TolvoWindow::getMenuForIndex (int topLevelMenuIndex, const juce::String&)
{
    return MenuTable::create (topLevelMenuIndex, menuStateFor (topLevelMenuIndex));
}

// Runs the given step at once in the development build, otherwise hands it to the chooser to run
// later. Callers must therefore not assume that it has run on return, nor that the window still
// exists when it does. In the plain application nothing happens without a processor.
void TolvoWindow::withRecording (std::function<void()> next)
{
    // The development build reads the recording its transport row has loaded.
    if (isDevBuild())
    {
        next();
        return;
    }
    if (auto* processor = instrument())
        RecordingChoice::chooseThen (settings(), processor->formatManager.getWildcardForAllFormats(),
                                     [window = juce::Component::SafePointer<TolvoWindow> (this)]
                                     { return window != nullptr ? window->instrument() : nullptr; },
                                     std::move (next));
}

// Ids are tried in order: breath sources, wind controllers, instruments, then the fixed items of
// the switch. The menu index is ignored, which is why keyPressed() can pass 0.
void TolvoWindow::menuItemSelected (int menuItemID, int)
{
    auto* processor = instrument();
    if (processor != nullptr)
    {
        // The breath source and wind controller items change the player's settings through their view.
        ProcessorControls controls (*processor);
        // Turns the id into a table row: firstBreathSourceItem gives 0, the next id 1. Smaller ids
        // give a negative index, hence the signed comparison.
        const int breathIndex = menuItemID - firstBreathSourceItem;
        if (breathIndex >= 0 && breathIndex < (int) breathSourceTable.size())
        {
            controls.setBreathSource (breathSourceTable[(size_t) breathIndex].source);
            return;
        }
        if (MenuTable::windControllerMenu.choose (menuItemID, controls))
            return;
    }

    // This range has no upper end because the number of instruments varies, so each fixed item
    // needs an id below firstInstrumentItem. The id firstInstrumentItem + 2 chooses entry 2 of the
    // list.
    if (menuItemID >= firstInstrumentItem)
    {
        instrumentMenu.choose (menuItemID - firstInstrumentItem);
        return;
    }

    // For the two items that go through withRecording(), whose step may run after the window has
    // gone.
    const juce::Component::SafePointer<TolvoWindow> window (this);
    switch (menuItemID)
    {
        case saveInstrumentItem:
            instrumentMenu.askToSave();
            break;
        case renameInstrumentItem:
            instrumentMenu.askToRename();
            break;
        case deleteInstrumentItem:
            instrumentMenu.askToDelete();
            break;
        case loadReferenceItem:
            if (auto* editor = getEditor())
                editor->chooseReferenceFile();
            break;
        case saveStateItem:
            documentFiles.chooseStateToSave();
            break;
        case loadStateItem:
            documentFiles.chooseStateToLoad();
            break;
        case exitItem:
            closeButtonPressed();
            break;
        case recordItem:
            // Ticked while a recording runs; choosing it again stops it.
            if (recordingControl.isRecording())
                recordingControl.stopAndSay();
            else
                recordingControl.chooseFile();
            break;
        case recordReferenceItem:
            if (processor != nullptr)
                processor->recordReference.store (!processor->recordReference.load());
            break;
        case allNotesOffItem:
            // Note-offs for every held key of every channel, delivered with the next audio block.
            if (processor != nullptr)
                processor->keyboardState.allNotesOff (0);
            break;
        case resetStateItem:
            askToResetToDefaultState();
            break;
        case undoItem:
            history.undo();
            break;
        case redoItem:
            history.redo();
            break;
        case exportProfileItem:
            documentFiles.chooseProfileExportFile();
            break;
        case importProfileItem:
            documentFiles.chooseProfileToImport();
            break;
        case clearProfileItem:
            if (processor != nullptr)
                processor->setToneProfile (std::nullopt);
            break;
        case spectrumItem:
            if (auto* editor = getEditor())
                editor->setSpectrumVisible (!editor->isSpectrumVisible());
            break;
        case audioSettingsItem:
            pluginHolder->showAudioSettingsDialog();
            break;
        case breathResponseItem:
            if (auto* editor = getEditor())
                editor->showBreathResponse();
            break;
        case matchReportItem:
            withRecording ([window] {
                if (window != nullptr)
                    window->matchLauncher.chooseFolder();
            });
            break;
        case fitItem:
            withRecording ([window] {
                if (window != nullptr)
                    window->fitLauncher.start();
            });
            break;
        case aboutItem:
            showAboutBox();
            break;
        case playingGuideItem:
            showPlayingGuide();
            break;
        case loadScaleItem:
        case loadKeyboardMapItem:
            // One chooser serves both items; the flag is true for a scale and false for a keyboard
            // map.
            documentFiles.chooseTuningFile (menuItemID == loadScaleItem);
            break;
        case equalTemperamentItem:
            // Two empty arguments stand for no scale and no keyboard map.
            if (processor != nullptr)
                processor->setTuning ({}, {});
            break;
        case midiControllersItem:
            showControllerList();
            break;
        case standardInputItem:
        case mpeInputItem:
            // The two input items set a value and do not flip it, so choosing the ticked one again
            // changes nothing. The tuning messages item below is a real toggle.
            if (processor != nullptr)
                processor->changeSettings ([mpe = menuItemID == mpeInputItem] (PlayerSettings& settings)
                                           { settings.mpeInput = mpe; });
            break;
        case followTuningMessagesItem:
            if (processor != nullptr)
                processor->changeSettings ([] (PlayerSettings& settings)
                                           { settings.followTuningMessages = !settings.followTuningMessages; });
            break;
        default:
            break;
    }
}

// Position i in the mappings belongs to row i of learnTargetTable, so both must keep the same
// order. The lines follow that order, not the controller numbers: 74 stored at the row named
// "Trill speed" reads "CC 74: Trill speed".
juce::String TolvoWindow::controllerListText (const MidiLearn::Mappings& mappings)
{
    juce::StringArray lines;
    for (size_t i = 0; i < mappings.size(); ++i)
        if (mappings[i] != MidiLearn::noController)
            lines.add ("CC " + juce::String (mappings[i]) + ": " + learnTargetTable[i].name +
                       (MidiLearn::isBreathController (mappings[i]) ? " (no longer blows)" : ""));
    if (lines.isEmpty())
        return "No controller is learned. Right-click a slider of \"Settings\" or the title of a keyswitch "
               "group and choose \"Learn MIDI controller\", then move the controller.";
    return lines.joinIntoString ("\n");
}

void TolvoWindow::showControllerList()
{
    auto* processor = instrument();
    if (processor == nullptr)
        return;
    const auto mappings = processor->midiLearn.mappings();
    auto options = juce::MessageBoxOptions()
                       .withIconType (juce::MessageBoxIconType::InfoIcon)
                       .withTitle ("MIDI controllers")
                       .withMessage (controllerListText (mappings))
                       .withButton ("Close");
    // Offered only when at least one controller is learned, so the box otherwise has a single
    // button.
    if (mappings != PlayerSettings::noControllers())
        options = options.withButton ("Forget all");
    juce::AlertWindow::showAsync (options,
                                  [window = juce::Component::SafePointer<TolvoWindow> (this)] (int button)
                                  {
                                      // The second button, "Forget all", answers 0.
                                      if (button != 0 || window == nullptr)
                                          return;
                                      // The processor is looked up again, since the one that
                                      // supplied the list may have been replaced while the box was
                                      // open.
                                      if (auto* p = window->instrument())
                                          p->midiLearn.setMappings (PlayerSettings::noControllers());
                                  });
}

void TolvoWindow::askToResetToDefaultState()
{
    const juce::Component::SafePointer<TolvoWindow> window (this);
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::QuestionIcon)
                                      .withTitle ("Reset to default state")
                                      .withMessage ("Every setting, the fitted profile and the loaded recording go back "
                                                    "to how the instrument starts the first time. This cannot be undone.")
                                      .withButton ("Reset")
                                      .withButton ("Keep my settings"),
                                  [window] (int button)
                                  {
                                      // The first of two buttons answers 1, so any other answer
                                      // leaves everything as it is.
                                      if (button != 1 || window == nullptr)
                                          return;
                                      // The processor and its editor are made anew: what an undo would
                                      // bring back belongs to the old ones.
                                      window->history.clearUndoHistory();
                                      // Replaces processor and editor, so pointers to either that
                                      // were fetched earlier are no longer valid.
                                      window->resetToDefaultState();
                                      // The new editor starts without the history; left out, its
                                      // gestures could not be undone from the Edit menu.
                                      window->handHistoryToEditor();
                                  });
}

juce::String TolvoWindow::playingGuide (const juce::File& settingsFile)
{
    // Decoded as UTF-8 because the text holds flat signs and ellipses, which a plain juce::String
    // literal does not accept. Apart from the file path it is fixed text: a change to the
    // keyswitches, menu names or file endings has to be repeated here by hand.
    return juce::String::fromUTF8 ("Playing: any MIDI keyboard or wind controller chosen under Tools > Audio/MIDI settings..., or the keys "
        "on the screen (a key's loudness follows where you click on it) and the computer keys A W S E D F T G "
        "Y H U J K O L P from C5.\n\n"
        "Breath: the mod wheel (CC1) times expression (CC11) blows the instrument; with the wheel at 0 it is "
        "silent. A breath controller (CC2), expression alone or aftertouch can blow instead: Tools > Breath "
        "source, or right-click the Mod wheel row. Tools > Wind controller has ready set-ups, B\u266d and "
        "E\u266d fingerings among them, and Breath response\u2026 shapes the response.\n\n"
        "Keyswitches: notes C1 to A#1 never sound; they choose the attack (C1 Swell, C#1 Soft, D1 Short), "
        "the vibrato (E1 Auto, D#1 Fast, F1 Off) and trills (F#1 a semitone, G1 a whole tone, G#1 none; A1 "
        "Continuous, A#1 Once), as the buttons on the left do.\n\n"
        "The demo (development build): \"Ref + synth\" plays the passage from A to B of the reference "
        "recording, then the instrument answers it with the same notes.\n\n"
        "Your own instrument: Tools > Match report\u2026 compares the instrument with a recording of you, "
        "and Tools > Fit to recording\u2026 fits its tone to it; Edit > Undo takes it back, File > "
        "Export profile... keeps it.\n\n"
        "Files: the settings and the session are kept in ") +
           settingsFile.getFullPathName() +
           "; saved states end in .tolvo, tone profiles in .tolvoprofile.";
}

void TolvoWindow::showPlayingGuide() const
{
    // The box opens without blocking, so the instrument stays playable behind it; the empty button
    // text gives the framework's default label.
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, "Playing Tolvo",
                                            playingGuide (texts.settingsFile), juce::String(), nullptr, nullptr);
}

void TolvoWindow::showAboutBox() const
{
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, "About Tolvo", texts.about,
                                            juce::String(), nullptr, nullptr);
}
