#pragma once

// The instrument's main window: the framework's standalone window (which owns the holder, the
// processor and the editor) with the system's title bar, the icon and a menu bar of five menus in
// place of the framework's "Options" button. Message thread only.

#include "app/DocumentOpener.h"
#include "app/FitTask.h"
#include "app/FitChange.h"
#include "app/MatchReportTask.h"
#include "editor/TolvoEditor.h"

#include <juce_audio_utils/juce_audio_utils.h>

// The framework's standalone window needs the audio utilities (device selector, editors) before it.
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <functional>
#include <memory>
#include <optional>

class TolvoWindow : public juce::StandaloneFilterWindow,
                    public juce::MenuBarModel,
                    private juce::ChangeListener,
                    private juce::Timer
{
public:
    // How the holder reaches the window, the one place where framework versions differ. From JUCE 8 on
    // the holder is made first and moved into the window. JUCE 7's window has no such constructor: it
    // makes its holder itself, from the same arguments, so what is handed over is the settings.
#if JUCE_MAJOR_VERSION >= 8
    using HolderHandOver = std::unique_ptr<juce::StandalonePluginHolder>;
#else
    struct HolderHandOver
    {
        juce::PropertySet* settings = nullptr;
    };
#endif

    // The holder for the instrument: the given settings lent, not owned; no preferred device name or
    // setup; no channel configurations (the processor's buses decide); MIDI inputs left for the user
    // to enable in the audio settings.
    static HolderHandOver createHolder (juce::PropertySet* settings);

    TolvoWindow (const juce::String& title, juce::Colour backgroundColour, HolderHandOver holder);
    ~TolvoWindow() override;

    // Asks the running application to quit, so the state is saved the same way from every exit.
    void closeButtonPressed() override;

    // The File menu's keys, wherever the keyboard focus is in the window.
    bool keyPressed (const juce::KeyPress& key) override;

    // Puts the window back at its saved corner if the window manager placed it by the other one.
    void moved() override;

    void resized() override;

    // The line at the right of the menu bar: a recording under way with its time, else that no audio
    // output is open; hidden when there is nothing to say.
    const juce::Label& statusLine() const { return status; }

    // File > "Record to file..." once a file is chosen: starts recording what the instrument plays into
    // it (a ".wav" name), or says in a message box why it cannot. True when the recording started.
    bool startRecordingTo (const juce::File& file);

    // Ends the recording under way and closes its file; File > "Record to file..." then says where it
    // saved and how long the take is, in the words this gives.
    void stopRecording();
    const juce::String& recordingStoppedMessage() const { return lastRecordingMessage; }

    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex (int topLevelMenuIndex, const juce::String& menuName) override;
    void menuItemSelected (int menuItemID, int topLevelMenuIndex) override;

    // The processor's active editor when it is the instrument's own, else null.
    TolvoEditor* getEditor() const;

    enum MenuItemId
    {
        loadReferenceItem = 1,
        saveStateItem = 2,
        loadStateItem = 3,
        exitItem = 4,
        recordItem = 5,
        recordReferenceItem = 6,
        exportProfileItem = 7,
        importProfileItem = 8,
        allNotesOffItem = 10,
        resetStateItem = 11,
        spectrumItem = 20,
        audioSettingsItem = 30,
        firstBreathSourceItem = 31, // one item for each breath source, in the table's order
        breathResponseItem = 35,
        clearProfileItem = 36,
        matchReportItem = 37,
        fitItem = 38,
        undoItem = 39,
        aboutItem = 40,
        loadScaleItem = 41, // the Tools menu's "Tuning" submenu
        loadKeyboardMapItem = 42,
        equalTemperamentItem = 43,
        followTuningMessagesItem = 44,
        standardInputItem = 45, // the Tools menu's "MIDI input" submenu
        mpeInputItem = 46,
        midiControllersItem = 47,
        redoItem = 48,
        playingGuideItem = 49,
        firstWindControllerItem = 50 // and up: the "Wind controller" submenu's items
    };

    // One menu of the bar (0 "File" ... 4 "Help"; any other index is empty). The development build
    // starts the File menu with the reference recording; "Spectrum" carries the given tick, and the
    // Tools menu's "Breath source" and "Wind controller" submenus tick what the given source and
    // wind settings are; "Export profile..." and "Clear profile" are enabled only with a profile,
    // "Match report..." and "Fit to recording..." always in the plain application (which asks for the
    // recording) and with a reference recording loaded in the development build (greyed with the reason
    // otherwise), and Edit's "Undo" and "Redo" while the history has a step to take back or again. The "Tuning" submenu ticks "Equal
    // temperament" while no scale or map is loaded, and "Follow MIDI tuning messages" while they are
    // followed; "MIDI input" ticks "Standard" or "MPE".
    static juce::PopupMenu createMenu (int menuIndex, bool devBuild, bool spectrumTicked,
                                       BreathSource breathSource = BreathSource::modWheel,
                                       const WindSettings& windSettings = {}, bool recording = false,
                                       bool recordingReference = false, bool hasProfile = false,
                                       bool referenceLoaded = false, bool undoable = false, bool redoable = false,
                                       bool equalTemperament = true, bool followTuningMessages = false,
                                       bool mpeInput = false);

    // Tools > "Match report..." once a folder is chosen: the match of the loaded recording runs behind a
    // progress window; its error is shown in a message box, else its report opens in the browser.
    // False when there is no recording, or a match is still running.
    bool startMatchReport (const juce::File& folder, MatchReportTask::Finished finished = {});

    // The end of a match report a person sees: its error in a message box, or the report opened in the
    // browser and a message saying where it is, whether a browser showed it, with buttons to copy its
    // path or open its folder.
    void showMatchReport (const std::optional<MatchOutcome>& outcome);

    // The message shown for the last report, and the opener that shows reports and folders.
    const juce::String& matchReportMessage() const { return reportMessage; }
    const DocumentOpener& documentOpener() const { return opener; }

    // Tools > "Fit to recording...": the fit of the loaded recording runs behind a progress window; by
    // default its end shows the figures with the choice to apply the fit (applyFit) or keep the sound.
    // False when there is no recording, or a fit is still running.
    bool startFit (FitTask::Finished finished = {});

    // Applying a fit's result: its profile with the settings it found, one step of the Edit > "Undo"
    // history; a profile the processor refuses changes nothing and says why in a message box.
    bool applyFit (const fit::FitOutcome& outcome);

    // Edit > "Undo" and "Redo": one history for the fit and the player's gestures on the editor's knobs,
    // sliders and keyswitch buttons, one step each. Loading a state or resetting clears it.
    juce::UndoManager& undoHistory() { return history; }

    // The fit under way or last run, if any.
    const FitTask* fitTask() const { return fitRun.get(); }

    // The about box, shown without waiting for it to close.
    static void showAboutBox();

    // Help > "Playing Tolvo...": a short guide to the keyswitches, the breath and wind controllers, the
    // demo, matching and fitting, and the files the program keeps.
    static juce::String playingGuide();
    static void showPlayingGuide();

    // Edit > "Reset to default state" asks first; only "Reset" resets.
    void askToResetToDefaultState();

    // The key of a menu item: Ctrl+S saves the state, Ctrl+O loads one, Ctrl+Q quits, Ctrl+Z undoes and
    // Ctrl+Shift+Z redoes (Cmd on a Mac); an invalid key for every other item. Ctrl+Y redoes too.
    static juce::KeyPress redoAlternative();
    static juce::KeyPress shortcutFor (int menuItemId);

    // What File > "Load a saved state..." does with the chosen file. A file that is not a Tolvo state
    // changes nothing and says why in a message box; only a file that loaded is remembered as the
    // chooser's next starting point. True when it loaded.
    bool loadStateFile (const juce::File& file);

    // What File > "Save current state..." does with the chosen file: the state replaces the file only
    // when every byte reached the disk; otherwise the old file is kept and a message box says why.
    bool saveStateFile (const juce::File& file);

    // Tools > "Match report..." or "Fit to recording..." with a recording file the player chose: it becomes
    // the loaded recording, whole. False, with the reason in a message box, when it cannot be read.
    bool useRecording (const juce::File& file);

    // What the development build's Match report and Fit items add while no recording is loaded.
    static constexpr const char* noRecordingReason = " (load a reference recording first)";

    // The extension File > "Save current state..." gives a state whose name lacks it.
    static constexpr const char* stateExtension = ".tolvo";

    // What File > "Import profile..." and "Export profile..." do with the chosen file. A file that is
    // not a profile changes nothing and says why in a message box, as does a profile that cannot be
    // written. True when it was imported or written.
    bool importProfileFile (const juce::File& file);
    bool exportProfileTo (const juce::File& file);

    // What Tools > "Tuning" > "Load scale..." and "Load keyboard map..." do with the chosen file: the
    // other half of the tuning stays; a file the tuning door refuses changes nothing and says why in a
    // message box. True when it was loaded.
    bool loadTuningFile (const juce::File& file, bool isScale);

    // Tools > "MIDI controllers...": the learned controllers, one line each ("CC 74: Trill speed"), or
    // how to learn one; the box offers to forget them all.
    static juce::String controllerListText (const MidiLearn::Mappings& mappings);
    void showControllerList();

    // The settings key that names the take being recorded, from its start until it is closed.
    static constexpr const char* unclosedTakeKey = "unclosedTake";

    // The settings keys of the window's outer top-left corner, title bar and frame included.
    static constexpr const char* frameXKey = "windowFrameX";
    static constexpr const char* frameYKey = "windowFrameY";

    // Stores the window's outer corner in the settings; also done when the window closes.
    void saveFramePosition();

private:
    void chooseStateToLoad();
    void chooseStateToSave();
    void chooseProfileToImport();
    void chooseProfileExportFile();
    void chooseTuningFile (bool isScale);

    // The device manager tells of a device opened or closed.
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void updateStatusLine();
    juce::Label status;

    // While recording: the elapsed time, and a failed write ends the recording with a message.
    void timerCallback() override;
    void chooseRecordingFile();
    juce::File recordingFile;
    juce::String lastRecordingMessage;

    // The window manager's frame around the window, or none while it has not said (or there is none).
    juce::BorderSize<int> frameBorder() const;
    void restoreFramePosition();
    void settlePlacement();
    void schedulePlacementCheck();


    void chooseMatchReportFolder();

    // The plain application's Match report and Fit: a recording chosen in a dialog, loaded as the
    // reference (its whole length), then the next step. A recording that cannot be read is said.
    void chooseRecordingThen (std::function<void (TolvoWindow&)> next);
    std::unique_ptr<MatchReportTask> matchReport;
    DocumentOpener opener;
    juce::String reportMessage;

    std::unique_ptr<FitTask> fitRun;
    juce::UndoManager history;
    void handHistoryToEditor();

    // The saved frame corner the window was asked to take at start, until the manager has placed it.
    std::optional<juce::Point<int>> pendingFrame;
    juce::uint32 pendingFrameDeadline = 0;
    bool settling = false; // the window's own corrections do not count as the manager's moves
    int placementCorrectionsLeft = 4;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TolvoWindow)
};
