#include "app/TolvoWindow.h"

#include "app/TolvoStandaloneApp.h"
#include "editor/FileDialog.h"
#include "editor/BuildInfo.h"
#include "editor/TimeFormat.h"
#include "app/SettingsStore.h"
#include "io/CheckedFileWriter.h"
#include "io/RegularFile.h"
#include "processor/ToneProfileFile.h"
#include "processor/TolvoProcessor.h"
#include "io/XmlGate.h"
#include "spectrum/Palette.h"

#include <BinaryData.h>

#include <charconv>
#include <optional>
#include <string>

namespace
{
// How long after start a move is taken for the window manager's placement rather than the player's.
constexpr juce::uint32 placementSettlingMs = 3000;
constexpr int placementRetryMs = 100;

// Far beyond any desktop: a coordinate past this is damage, not a place.
constexpr int farthestCoordinate = 1000000;

constexpr WindControllerMenu windControllerMenu{TolvoWindow::firstWindControllerItem};

// A whole number as the settings file holds it, read by the C++ library since the file comes from
// outside; anything else gives nothing.
std::optional<int> parseCoordinate (const juce::String& text)
{
    const std::string utf8 = text.toStdString();
    const char* last = utf8.data() + utf8.size();
    int value = 0;
    const auto [end, error] = std::from_chars (utf8.data(), last, value);
    if (error != std::errc() || end != last || std::abs (value) > farthestCoordinate)
        return std::nullopt;
    return value;
}

} // namespace

TolvoWindow::HolderHandOver TolvoWindow::createHolder (juce::PropertySet* settings)
{
#if JUCE_MAJOR_VERSION >= 8
    return std::make_unique<juce::StandalonePluginHolder> (
        settings, false, juce::String(), nullptr, juce::Array<juce::StandalonePluginHolder::PluginInOuts>(),
        false);
#else
    return {settings};
#endif
}

TolvoWindow::TolvoWindow (const juce::String& title, juce::Colour backgroundColour, HolderHandOver holder)
#if JUCE_MAJOR_VERSION >= 8
    : juce::StandaloneFilterWindow (title, backgroundColour, std::move (holder))
#else
    : juce::StandaloneFilterWindow (title, backgroundColour, holder.settings, false, juce::String(), nullptr,
                                    juce::Array<PluginInOuts>(), false)
#endif
{
    // The editor's own size, taken before the menu bar below squeezes the content.
    int editorWidth = 0;
    int editorHeight = 0;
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

    setUsingNativeTitleBar (true);

    // The document window draws this icon in its own title bar; the system's title bar and task bar
    // take theirs from the window itself.
    const auto icon =
        juce::ImageCache::getFromMemory (BinaryData::Tolvoicon_png, BinaryData::Tolvoicon_pngSize);
    setIcon (icon);
    if (auto* peer = getPeer())
        peer->setIcon (icon);

    setMenuBar (this, 0);

    // The area under the menu bar is exactly the editor.
    if (editorWidth > 0 && editorHeight > 0)
        setContentComponentSize (editorWidth, editorHeight);

    restoreFramePosition();
    handHistoryToEditor();

    // Without an output the instrument would play into nothing without a word: said once, in a line
    // that stays until a device is open.
    status.setJustificationType (juce::Justification::centredRight);
    status.setColour (juce::Label::textColourId, juce::Colour (palette::accentColour));
    status.setInterceptsMouseClicks (false, false);
    juce::Component::addChildComponent (status);
    getDeviceManager().addChangeListener (this);
    updateStatusLine();
}

void TolvoWindow::changeListenerCallback (juce::ChangeBroadcaster*)
{
    updateStatusLine();
}

void TolvoWindow::updateStatusLine()
{
    const auto* processor = dynamic_cast<TolvoProcessor*> (getAudioProcessor());
    juce::String text;
    if (processor != nullptr && processor->outputRecorder.isRecording())
        text = "Recording " + formatTime (processor->outputRecorder.recordedSeconds()) + " to " +
               recordingFile.getFileName();
    else if (getDeviceManager().getCurrentAudioDevice() == nullptr)
        text = "No audio output: choose one under Tools > Audio/MIDI settings...";
    status.setText (text, juce::dontSendNotification);
    status.setVisible (text.isNotEmpty());
    resized();
}

void TolvoWindow::chooseRecordingFile()
{
    const juce::Component::SafePointer<TolvoWindow> window (this);
    FileDialog::launch (pluginHolder->settings.get(),
                        {"Record to file", FileDialog::Kind::saveFile, "take", "*.wav", "Tolvo take.wav", ".wav"},
                        [window] (const juce::File& file)
                        {
                            if (window != nullptr)
                                window->startRecordingTo (file);
                        });
}

bool TolvoWindow::startRecordingTo (const juce::File& chosen)
{
    auto* processor = dynamic_cast<TolvoProcessor*> (getAudioProcessor());
    if (processor == nullptr)
        return false;

    // The file is WAV whatever it was called.
    const auto file = chosen.hasFileExtension ("wav") ? chosen : chosen.withFileExtension ("wav");
    juce::String problem;
    if (!processor->startRecording (file, problem))
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Recording not started",
                                                "Cannot record to " + file.getFullPathName() + ": " + problem);
        return false;
    }
    recordingFile = file;
    // Kept on the disk at once: if the program dies before the take is closed, the next start mends it.
    if (auto* settings = pluginHolder->settings.get())
    {
        settings->setValue (unclosedTakeKey, file.getFullPathName());
        if (auto* store = dynamic_cast<SettingsStore*> (settings))
            store->saveIfNeeded();
    }
    startTimerHz (4);
    updateStatusLine();
    return true;
}

void TolvoWindow::stopRecording()
{
    if (auto* processor = dynamic_cast<TolvoProcessor*> (getAudioProcessor()))
    {
        const double seconds = processor->outputRecorder.recordedSeconds();
        processor->outputRecorder.stop();
        lastRecordingMessage = "Recorded " + formatTime (seconds) + " to " + recordingFile.getFullPathName() + ".";
    }
    if (auto* settings = pluginHolder->settings.get())
        settings->removeValue (unclosedTakeKey);
    stopTimer();
    updateStatusLine();
}

void TolvoWindow::timerCallback()
{
    auto* processor = dynamic_cast<TolvoProcessor*> (getAudioProcessor());
    if (processor == nullptr)
        return;
    if (const auto problem = processor->outputRecorder.takeProblem(); problem.isNotEmpty())
    {
        stopRecording();
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Recording stopped",
                                                recordingFile.getFileName() + " keeps what was recorded until " +
                                                    "then, but " + problem + ".");
        return;
    }
    updateStatusLine();
}

void TolvoWindow::resized()
{
    juce::StandaloneFilterWindow::resized();
    if (auto* bar = getMenuBarComponent())
        status.setBounds (bar->getBounds().withTrimmedLeft (300).withTrimmedRight (8));
}

TolvoWindow::~TolvoWindow()
{
    stopTimer();
    getDeviceManager().removeChangeListener (this);
    saveFramePosition();

    // The menu bar must not outlive its model, which goes before the window's bases.
    setMenuBar (nullptr);
}

juce::BorderSize<int> TolvoWindow::frameBorder() const
{
    if (auto* peer = getPeer())
        if (const auto border = peer->getFrameSizeIfPresent())
            return *border;
    return {};
}

// The window's own position is that of the area inside the title bar, but a window manager places a
// new window by its frame: restoring the inner position as the outer one moved the window down by the
// title bar's height on a restart. The outer corner is kept instead, and a new window, not yet framed,
// is asked for exactly that corner.
void TolvoWindow::saveFramePosition()
{
    if (auto* settings = pluginHolder->settings.get())
    {
        const auto border = frameBorder();
        settings->setValue (frameXKey, getX() - border.getLeft());
        settings->setValue (frameYKey, getY() - border.getTop());
    }
}

void TolvoWindow::restoreFramePosition()
{
    auto* settings = pluginHolder->settings.get();
    if (settings == nullptr)
        return;
    const auto x = parseCoordinate (settings->getValue (frameXKey));
    const auto y = parseCoordinate (settings->getValue (frameYKey));
    if (!x.has_value() || !y.has_value())
        return; // no saved corner, or a damaged one: the framework's placement stands

    // Kept on a display, so a screen unplugged since does not leave the window out of reach.
    const auto border = frameBorder();
    auto frame = juce::Rectangle<int> (*x, *y, getWidth(), getHeight()).withTrimmedRight (-border.getLeftAndRight());
    frame = frame.withTrimmedBottom (-border.getTopAndBottom());
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (frame))
        frame = frame.constrainedWithin (display->userArea);
    setTopLeftPosition (frame.getX() + border.getLeft(), frame.getY() + border.getTop());
    pendingFrame = frame.getPosition();
    pendingFrameDeadline = juce::Time::getMillisecondCounter() + placementSettlingMs;
    schedulePlacementCheck();
}

void TolvoWindow::moved()
{
    juce::StandaloneFilterWindow::moved();
    settlePlacement();
}

// Whether the manager took the corner asked for as the frame's or as the window's depends on whether it
// had framed the window yet, and it tells the frame's size only after placing it. So for the first
// seconds the window compares its place with the saved corner, at each move and ten times a second,
// and asks again (a few times at most, so it never fights the manager). Later moves are the player's.
void TolvoWindow::settlePlacement()
{
    if (!pendingFrame.has_value() || settling)
        return;
    if (juce::Time::getMillisecondCounter() > pendingFrameDeadline || placementCorrectionsLeft <= 0)
    {
        pendingFrame.reset();
        return;
    }

    const auto* peer = getPeer();
    const auto border = peer != nullptr ? peer->getFrameSizeIfPresent() : juce::ComponentPeer::OptionalBorderSize();
    if (!isShowing() || !border)
        return;

    const auto target = *pendingFrame + juce::Point<int> (border->getLeft(), border->getTop());
    if (getPosition() == target)
        return;
    --placementCorrectionsLeft;
    const juce::ScopedValueSetter<bool> inside (settling, true);
    setTopLeftPosition (target);
}

void TolvoWindow::schedulePlacementCheck()
{
    juce::Timer::callAfterDelay (placementRetryMs,
                                 [window = juce::Component::SafePointer<TolvoWindow> (this)]
                                 {
                                     if (window == nullptr)
                                         return;
                                     window->settlePlacement();
                                     if (window->pendingFrame.has_value())
                                         window->schedulePlacementCheck();
                                 });
}

bool TolvoWindow::keyPressed (const juce::KeyPress& key)
{
    for (const int id : {saveStateItem, loadStateItem, exitItem, undoItem, redoItem})
        if (key == shortcutFor (id))
        {
            menuItemSelected (id, 0);
            return true;
        }
    if (key == redoAlternative())
    {
        menuItemSelected (redoItem, 0);
        return true;
    }
    return juce::StandaloneFilterWindow::keyPressed (key);
}

juce::KeyPress TolvoWindow::redoAlternative()
{
    return juce::KeyPress ('y', juce::ModifierKeys::commandModifier, 0);
}

void TolvoWindow::handHistoryToEditor()
{
    if (auto* editor = getEditor())
        editor->setUndoManager (&history);
}

juce::KeyPress TolvoWindow::shortcutFor (int menuItemId)
{
    const auto command = juce::ModifierKeys::commandModifier;
    switch (menuItemId)
    {
        case saveStateItem:
            return juce::KeyPress ('s', command, 0);
        case loadStateItem:
            return juce::KeyPress ('o', command, 0);
        case exitItem:
            return juce::KeyPress ('q', command, 0);
        case undoItem:
            return juce::KeyPress ('z', command, 0);
        case redoItem:
            return juce::KeyPress ('z', command | juce::ModifierKeys::shiftModifier, 0);
        default:
            return {};
    }
}

void TolvoWindow::chooseStateToLoad()
{
    const juce::Component::SafePointer<TolvoWindow> window (this);
    FileDialog::launch (pluginHolder->settings.get(), {"Load a saved state", FileDialog::Kind::openFile, "state", "*", {}, {}},
                        [window] (const juce::File& file)
                        {
                            if (window != nullptr)
                                window->loadStateFile (file);
                        });
}

void TolvoWindow::chooseStateToSave()
{
    const juce::Component::SafePointer<TolvoWindow> window (this);
    FileDialog::launch (pluginHolder->settings.get(),
                        {"Save current state", FileDialog::Kind::saveFile, "state", "*", "Tolvo state" + juce::String (stateExtension),
                         stateExtension},
                        [window] (const juce::File& file)
                        {
                            if (window != nullptr)
                                window->saveStateFile (file);
                        });
}

bool TolvoWindow::saveStateFile (const juce::File& file)
{
    auto* processor = getAudioProcessor();
    if (processor == nullptr)
        return false;
    if (auto* settings = pluginHolder->settings.get())
        settings->setValue ("lastStateFile", file.getFullPathName());

    juce::MemoryBlock data;
    processor->getStateInformation (data);
    std::string problem;
    if (CheckedFileWriter::replace (file, data.getData(), data.getSize(), problem))
        return true;
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Error whilst saving",
                                            "Couldn't write to the specified file! " + juce::String (problem) + ".");
    return false;
}

bool TolvoWindow::loadStateFile (const juce::File& file)
{
    auto* processor = dynamic_cast<TolvoProcessor*> (getAudioProcessor());
    if (processor == nullptr)
        return false;

    // A FIFO or a device would block the read, and nothing beyond the gate's limit can be a state.
    juce::MemoryBlock data;
    juce::String reason;
    if (const auto refusal = RegularFile::refusal (file.getFullPathName().toStdString()))
    {
        reason = *refusal;
    }
    else if (file.getSize() > (juce::int64) XmlGate::stateLimits.maxBytes + 9)
    {
        reason = "it is larger than any state";
    }
    else if (!file.loadFileAsData (data))
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Error whilst loading",
                                                "Couldn't read from the specified file!");
        return false;
    }
    else if (TolvoProcessor::readState (data.getData(), (int) data.getSize(), &reason).has_value())
    {
        // The processor's own call stays silent towards hosts; the state door says why it refuses.
        processor->setStateInformation (data.getData(), (int) data.getSize());
        history.clearUndoHistory(); // the loaded state is the sound now; an undo would mix the two
        if (auto* settings = pluginHolder->settings.get())
            settings->setValue ("lastStateFile", file.getFullPathName());
        return true;
    }

    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Not a Tolvo state",
                                            file.getFileName() + " is not a Tolvo state: " + reason +
                                                ". Nothing was changed.");
    return false;
}

void TolvoWindow::chooseProfileToImport()
{
    const juce::Component::SafePointer<TolvoWindow> window (this);
    FileDialog::launch (pluginHolder->settings.get(),
                        {"Import a tone profile", FileDialog::Kind::openFile, "profile", ToneProfileFile::wildcard, {}, {}},
                        [window] (const juce::File& file)
                        {
                            if (window != nullptr)
                                window->importProfileFile (file);
                        });
}

void TolvoWindow::chooseProfileExportFile()
{
    const auto* processor = dynamic_cast<TolvoProcessor*> (getAudioProcessor());
    if (processor == nullptr || !processor->toneProfile().has_value())
        return;
    const auto name = juce::File::createLegalFileName (juce::String::fromUTF8 (processor->toneProfile()->name.c_str()));
    const juce::Component::SafePointer<TolvoWindow> window (this);
    FileDialog::launch (pluginHolder->settings.get(),
                        {"Export the tone profile", FileDialog::Kind::saveFile, "profile", ToneProfileFile::wildcard,
                         (name.isEmpty() ? juce::String ("Tolvo profile") : name) + ToneProfileFile::extension,
                         ToneProfileFile::extension},
                        [window] (const juce::File& file)
                        {
                            if (window != nullptr)
                                window->exportProfileTo (file);
                        });
}

bool TolvoWindow::importProfileFile (const juce::File& file)
{
    auto* processor = dynamic_cast<TolvoProcessor*> (getAudioProcessor());
    if (processor == nullptr)
        return false;

    juce::String reason;
    if (auto profile = ToneProfileFile::read (file, &reason))
        if (processor->setToneProfile (std::move (profile), &reason))
            return true;

    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Not a tone profile",
                                            file.getFileName() + " is not a tone profile: " + reason +
                                                ". Nothing was changed.");
    return false;
}

void TolvoWindow::chooseTuningFile (bool isScale)
{
    const juce::Component::SafePointer<TolvoWindow> window (this);
    FileDialog::launch (pluginHolder->settings.get(),
                        {isScale ? "Load a scale" : "Load a keyboard map", FileDialog::Kind::openFile, "tuning",
                         isScale ? "*.scl" : "*.kbm", {}, {}},
                        [window, isScale] (const juce::File& file)
                        {
                            if (window != nullptr)
                                window->loadTuningFile (file, isScale);
                        });
}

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
    auto* processor = dynamic_cast<TolvoProcessor*> (getAudioProcessor());
    if (processor == nullptr)
        return;
    const auto mappings = processor->midiLearn.mappings();
    auto options = juce::MessageBoxOptions()
                       .withIconType (juce::MessageBoxIconType::InfoIcon)
                       .withTitle ("MIDI controllers")
                       .withMessage (controllerListText (mappings))
                       .withButton ("Close");
    if (mappings != SessionState::noControllers())
        options = options.withButton ("Forget all");
    juce::AlertWindow::showAsync (options,
                                  [window = juce::Component::SafePointer<TolvoWindow> (this)] (int button)
                                  {
                                      // The second button, "Forget all", answers 0.
                                      if (button != 0 || window == nullptr)
                                          return;
                                      if (auto* p = dynamic_cast<TolvoProcessor*> (window->getAudioProcessor()))
                                          p->midiLearn.setMappings (SessionState::noControllers());
                                  });
}

bool TolvoWindow::loadTuningFile (const juce::File& file, bool isScale)
{
    auto* processor = dynamic_cast<TolvoProcessor*> (getAudioProcessor());
    if (processor == nullptr)
        return false;

    juce::String reason;
    if (isScale ? processor->loadScale (file, &reason) : processor->loadKeyboardMap (file, &reason))
        return true;
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon,
                                            isScale ? "Not a scale" : "Not a keyboard map",
                                            file.getFileName() + " is refused: " + reason +
                                                ". Nothing was changed.");
    return false;
}

bool TolvoWindow::exportProfileTo (const juce::File& chosen)
{
    const auto* processor = dynamic_cast<TolvoProcessor*> (getAudioProcessor());
    if (processor == nullptr || !processor->toneProfile().has_value())
        return false;

    const auto file = chosen.hasFileExtension (ToneProfileFile::extension) ? chosen
                                                                           : chosen.withFileExtension (ToneProfileFile::extension);
    juce::String reason;
    if (ToneProfileFile::write (file, *processor->toneProfile(), &reason))
        return true;
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Profile not exported",
                                            "Cannot export the profile to " + file.getFullPathName() + ": " + reason);
    return false;
}

void TolvoWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

juce::StringArray TolvoWindow::getMenuBarNames()
{
    return {"File", "Edit", "View", "Tools", "Help"};
}

juce::PopupMenu TolvoWindow::getMenuForIndex (int topLevelMenuIndex, const juce::String&)
{
    // The tick is read afresh each time the menu opens: the editor's own switch may have moved it.
    const auto* editor = getEditor();
    const auto* processor = dynamic_cast<TolvoProcessor*> (getAudioProcessor());
    return createMenu (topLevelMenuIndex, isDevBuild(), editor == nullptr || editor->isSpectrumVisible(),
                       processor != nullptr ? processor->getBreathSource() : BreathSource::modWheel,
                       processor != nullptr ? processor->windSettings() : WindSettings{},
                       processor != nullptr && processor->outputRecorder.isRecording(),
                       processor != nullptr && processor->recordReference.load(),
                       processor != nullptr && processor->toneProfile().has_value(),
                       processor != nullptr && processor->readerSource != nullptr, history.canUndo(), history.canRedo(),
                       processor == nullptr || processor->tuning().isEqualTemperament(),
                       processor != nullptr && processor->followTuningMessages.load(),
                       processor != nullptr && processor->mpeInput.load());
}

void TolvoWindow::menuItemSelected (int menuItemID, int)
{
    const int breathIndex = menuItemID - firstBreathSourceItem;
    if (breathIndex >= 0 && breathIndex < (int) breathSourceTable.size())
    {
        if (auto* processor = dynamic_cast<TolvoProcessor*> (getAudioProcessor()))
            processor->setBreathSource (breathSourceTable[(size_t) breathIndex].source);
        return;
    }
    if (auto* processor = dynamic_cast<TolvoProcessor*> (getAudioProcessor()))
        if (ProcessorControls controls (*processor); windControllerMenu.choose (menuItemID, controls))
            return;

    switch (menuItemID)
    {
        case loadReferenceItem:
            if (auto* editor = getEditor())
                editor->chooseReferenceFile();
            break;
        case saveStateItem:
            chooseStateToSave();
            break;
        case loadStateItem:
            chooseStateToLoad();
            break;
        case exitItem:
            if (auto* app = juce::JUCEApplicationBase::getInstance())
                app->systemRequestedQuit();
            break;
        case recordItem:
            if (auto* processor = dynamic_cast<TolvoProcessor*> (getAudioProcessor());
                processor != nullptr && processor->outputRecorder.isRecording())
            {
                stopRecording();
                juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, "Recording saved",
                                                        lastRecordingMessage);
            }
            else
                chooseRecordingFile();
            break;
        case recordReferenceItem:
            if (auto* processor = dynamic_cast<TolvoProcessor*> (getAudioProcessor()))
                processor->recordReference.store (!processor->recordReference.load());
            break;
        case allNotesOffItem:
            // Note-offs for every held key of every channel, delivered with the next audio block.
            if (auto* processor = dynamic_cast<TolvoProcessor*> (getAudioProcessor()))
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
            chooseProfileExportFile();
            break;
        case importProfileItem:
            chooseProfileToImport();
            break;
        case clearProfileItem:
            if (auto* processor = dynamic_cast<TolvoProcessor*> (getAudioProcessor()))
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
            if (isDevBuild())
                chooseMatchReportFolder();
            else
                chooseRecordingThen ([] (TolvoWindow& window) { window.chooseMatchReportFolder(); });
            break;
        case fitItem:
            if (isDevBuild())
                startFit();
            else
                chooseRecordingThen ([] (TolvoWindow& window) { window.startFit(); });
            break;
        case aboutItem:
            showAboutBox();
            break;
        case playingGuideItem:
            showPlayingGuide();
            break;
        case loadScaleItem:
        case loadKeyboardMapItem:
            chooseTuningFile (menuItemID == loadScaleItem);
            break;
        case equalTemperamentItem:
            if (auto* processor = dynamic_cast<TolvoProcessor*> (getAudioProcessor()))
                processor->setTuning ({}, {});
            break;
        case midiControllersItem:
            showControllerList();
            break;
        case standardInputItem:
        case mpeInputItem:
            if (auto* processor = dynamic_cast<TolvoProcessor*> (getAudioProcessor()))
                processor->mpeInput.store (menuItemID == mpeInputItem);
            break;
        case followTuningMessagesItem:
            if (auto* processor = dynamic_cast<TolvoProcessor*> (getAudioProcessor()))
                processor->followTuningMessages.store (!processor->followTuningMessages.load());
            break;
        default:
            break;
    }
}

void TolvoWindow::chooseRecordingThen (std::function<void (TolvoWindow&)> next)
{
    auto* processor = dynamic_cast<TolvoProcessor*> (getAudioProcessor());
    if (processor == nullptr)
        return;
    const juce::Component::SafePointer<TolvoWindow> window (this);
    FileDialog::launch (pluginHolder->settings.get(),
                        {"Choose a recording of your instrument", FileDialog::Kind::openFile, "recording",
                         processor->formatManager.getWildcardForAllFormats(), {}, {}},
                        [window, next = std::move (next)] (const juce::File& file)
                        {
                            if (window != nullptr && window->useRecording (file))
                                next (*window);
                        });
}

bool TolvoWindow::useRecording (const juce::File& file)
{
    auto* processor = dynamic_cast<TolvoProcessor*> (getAudioProcessor());
    if (processor == nullptr)
        return false;
    // Loaded as the reference, the whole of it: the match and the fit read the reference's span.
    juce::String reason;
    if (processor->loadReference (file, &reason))
        return true;
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Recording not used",
                                            file.getFileName() + " cannot be used: " + reason + ".");
    return false;
}

void TolvoWindow::chooseMatchReportFolder()
{
    const juce::Component::SafePointer<TolvoWindow> window (this);
    FileDialog::launch (pluginHolder->settings.get(),
                        {"Choose a folder for the match report", FileDialog::Kind::chooseFolder, "report", "*", {}, {}},
                        [window] (const juce::File& folder)
                        {
                            if (window != nullptr && folder.isDirectory())
                                window->startMatchReport (folder);
                        });
}

bool TolvoWindow::startMatchReport (const juce::File& folder, MatchReportTask::Finished finished)
{
    auto* processor = dynamic_cast<TolvoProcessor*> (getAudioProcessor());
    if (processor == nullptr || (matchReport != nullptr && matchReport->isThreadRunning()))
        return false;
    auto request = MatchReportTask::requestFor (*processor, folder);
    if (!request.has_value())
        return false;
    if (!finished)
        finished = [window = juce::Component::SafePointer<TolvoWindow> (this)] (const auto& outcome)
        {
            if (window != nullptr)
                window->showMatchReport (outcome);
        };
    matchReport = std::make_unique<MatchReportTask> (std::move (*request), std::move (finished));
    matchReport->launchThread();
    return true;
}

void TolvoWindow::showMatchReport (const std::optional<MatchOutcome>& outcome)
{
    if (!outcome.has_value())
        return;
    if (!outcome->error.empty())
    {
        MatchReportTask::showOutcome (outcome);
        return;
    }

    const auto page = outcome->reportPage;
    const juce::Component::SafePointer<TolvoWindow> window (this);
    opener.open (page,
                 [window, page] (bool opened)
                 {
                     if (window == nullptr)
                         return;
                     window->reportMessage = "The match report is " + page.getFullPathName() + ".\n" +
                                             (opened ? juce::String ("It opens in your browser.")
                                                     : juce::String ("No browser could be started to show it: open the "
                                                                     "file from your browser or file manager."));
                     juce::AlertWindow::showAsync (
                         juce::MessageBoxOptions()
                             .withIconType (juce::MessageBoxIconType::InfoIcon)
                             .withTitle ("Match report")
                             .withMessage (window->reportMessage)
                             .withButton ("Copy path")
                             .withButton ("Open folder")
                             .withButton ("Close"),
                         [window, page] (int button)
                         {
                             if (button == 1)
                                 juce::SystemClipboard::copyTextToClipboard (page.getFullPathName());
                             else if (button == 2 && window != nullptr)
                                 window->opener.open (page.getParentDirectory(), {});
                         });
                 });
}

bool TolvoWindow::startFit (FitTask::Finished finished)
{
    const auto* processor = dynamic_cast<TolvoProcessor*> (getAudioProcessor());
    if (processor == nullptr || (fitRun != nullptr && fitRun->isThreadRunning()))
        return false;
    auto request = FitTask::requestFor (*processor);
    if (!request.has_value())
        return false;
    if (!finished)
        finished = [window = juce::Component::SafePointer<TolvoWindow> (this)] (const auto& outcome)
        {
            FitTask::showOutcome (outcome,
                                  [window] (const fit::FitOutcome& fitted)
                                  {
                                      // The dialog may outlive the window.
                                      if (window != nullptr)
                                          window->applyFit (fitted);
                                  });
        };
    fitRun = std::make_unique<FitTask> (std::move (*request), std::move (finished));
    fitRun->launchThread();
    return true;
}

bool TolvoWindow::applyFit (const fit::FitOutcome& outcome)
{
    auto* processor = dynamic_cast<TolvoProcessor*> (getAudioProcessor());
    if (processor == nullptr || !outcome.error.empty())
        return false;
    juce::String reason;
    if (auto change = FitChange::apply (*processor, outcome.tone, &reason))
    {
        history.beginNewTransaction ("Fit");
        history.perform (change.release());
        return true;
    }
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Fit not applied",
                                            "The fitted profile was refused: " + reason + ". Nothing was changed.");
    return false;
}

TolvoEditor* TolvoWindow::getEditor() const
{
    if (auto* processor = getAudioProcessor())
        return dynamic_cast<TolvoEditor*> (processor->getActiveEditor());
    return nullptr;
}

juce::PopupMenu TolvoWindow::createMenu (int menuIndex, bool devBuild, bool spectrumTicked,
                                         BreathSource breathSource, const WindSettings& windSettings,
                                         bool recording, bool recordingReference, bool hasProfile,
                                         bool referenceLoaded, bool undoable, bool redoable, bool equalTemperament,
                                         bool followTuningMessages, bool mpeInput)
{
    juce::PopupMenu menu;
    const auto addWithShortcut = [&menu] (int id, const char* text, bool enabled = true)
    {
        juce::PopupMenu::Item item (text);
        item.itemID = id;
        item.isEnabled = enabled;
        item.shortcutKeyDescription = shortcutFor (id).getTextDescriptionWithIcons();
        if (id == redoItem)
            item.shortcutKeyDescription << " / " << redoAlternative().getTextDescriptionWithIcons();
        menu.addItem (std::move (item));
    };
    switch (menuIndex)
    {
        case 0:
            if (devBuild)
            {
                menu.addItem (loadReferenceItem, "Load reference recording...");
                menu.addSeparator();
            }
        {
            addWithShortcut (saveStateItem, "Save current state...");
            addWithShortcut (loadStateItem, "Load a saved state...");
            menu.addSeparator();
            menu.addItem (importProfileItem, "Import profile...");
            menu.addItem (exportProfileItem, "Export profile...", hasProfile);
            menu.addSeparator();
            // Ticked while a recording runs; choosing it again stops it.
            menu.addItem (recordItem, "Record to file...", true, recording);
            if (devBuild)
                menu.addItem (recordReferenceItem, "Record the reference too", true, recordingReference);
            menu.addSeparator();
            addWithShortcut (exitItem, "Exit");
            break;
        }
        case 1:
            addWithShortcut (undoItem, "Undo", undoable);
            addWithShortcut (redoItem, "Redo", redoable);
            menu.addSeparator();
            menu.addItem (allNotesOffItem, "All notes off");
            menu.addSeparator();
            menu.addItem (resetStateItem, "Reset to default state");
            break;
        case 2:
            menu.addItem (spectrumItem, "Spectrum", true, spectrumTicked);
            break;
        case 3:
            menu.addItem (audioSettingsItem, "Audio/MIDI settings...");
            menu.addSubMenu ("Breath source",
                             TolvoEditor::createBreathSourceMenu (breathSource, firstBreathSourceItem));
            menu.addSubMenu (WindControllerMenu::title,
                             windControllerMenu.create (breathSource, windSettings));
            menu.addItem (breathResponseItem, juce::String::fromUTF8 (BreathResponseWindow::menuText));
        {
            juce::PopupMenu tuning;
            tuning.addItem (loadScaleItem, "Load scale...");
            tuning.addItem (loadKeyboardMapItem, "Load keyboard map...");
            tuning.addItem (equalTemperamentItem, "Equal temperament", true, equalTemperament);
            tuning.addSeparator();
            tuning.addItem (followTuningMessagesItem, "Follow MIDI tuning messages", true, followTuningMessages);
            menu.addSubMenu ("Tuning", tuning);
            juce::PopupMenu input;
            input.addItem (standardInputItem, "Standard", true, !mpeInput);
            input.addItem (mpeInputItem, "MPE", true, mpeInput);
            menu.addSubMenu ("MIDI input", input);
            menu.addItem (midiControllersItem, juce::String::fromUTF8 ("MIDI controllers\u2026"));
        }
        {
            // The plain application asks for the recording itself; the development build reads the one
            // its transport row has loaded, and says so while there is none.
            const bool offered = !devBuild || referenceLoaded;
            const auto reasonIfGreyed = juce::String (offered ? "" : noRecordingReason);
            menu.addItem (matchReportItem, juce::String::fromUTF8 ("Match report\u2026") + reasonIfGreyed, offered);
            menu.addItem (fitItem, juce::String::fromUTF8 ("Fit to recording\u2026") + reasonIfGreyed, offered);
        }
            menu.addSeparator();
            menu.addItem (clearProfileItem, "Clear profile", hasProfile);
            break;
        case 4:
            menu.addItem (playingGuideItem, juce::String::fromUTF8 ("Playing Tolvo\u2026"));
            menu.addItem (aboutItem, "About Tolvo");
            break;
        default:
            break;
    }
    return menu;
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
                                      if (button != 1 || window == nullptr)
                                          return;
                                      // The processor and its editor are made anew: what an undo would
                                      // bring back belongs to the old ones.
                                      window->history.clearUndoHistory();
                                      window->resetToDefaultState();
                                      window->handHistoryToEditor();
                                  });
}

juce::String TolvoWindow::playingGuide()
{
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
           TolvoStandaloneApp::settingsOptions().getDefaultFile().getFullPathName() +
           "; saved states end in .tolvo, tone profiles in .tolvoprofile.";
}

void TolvoWindow::showPlayingGuide()
{
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, "Playing Tolvo", playingGuide(),
                                            juce::String(), nullptr, nullptr);
}

void TolvoWindow::showAboutBox()
{
    auto text = TolvoStandaloneApp::aboutMessage();
    if (auto* app = dynamic_cast<TolvoStandaloneApp*> (juce::JUCEApplicationBase::getInstance()))
        text = app->aboutText();
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, "About Tolvo", text,
                                            juce::String(), nullptr, nullptr);
}
