#pragma once

// The instrument's main window: the framework's standalone window (which owns the holder, the
// processor and the editor) with the system's title bar, the icon and a menu bar of five menus in
// place of the framework's "Options" button. The window dispatches the menus' items to the parts that
// do the work: its placement, the document files, the recording, and the fit and match launchers.
// Message thread only.

#include "app/DocumentFiles.h"
#include "app/FitLauncher.h"
#include "app/InstrumentMenu.h"
#include "app/MatchReportLauncher.h"
#include "app/MenuTable.h"
#include "app/RecordingControl.h"
#include "app/WindowPlacement.h"
#include "editor/TolvoEditor.h"

#include <juce_audio_utils/juce_audio_utils.h>

// The framework's standalone window needs the audio utilities (device selector, editors) before it.
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <memory>
#include <optional>

class TolvoWindow : public juce::StandaloneFilterWindow,
                    public juce::MenuBarModel,
                    private juce::ChangeListener
{
public:
    using enum MenuItemId;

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

    // What the application tells the window about itself: the about box's text and where its settings
    // file is, for the guide.
    struct Texts
    {
        juce::String about;
        juce::File settingsFile;
    };

    TolvoWindow (const juce::String& title, juce::Colour backgroundColour, HolderHandOver holder, Texts texts);
    ~TolvoWindow() override;

    // Asks the running application to quit, so the state is saved the same way from every exit.
    void closeButtonPressed() override;

    // The menus' keys, wherever the keyboard focus is in the window.
    bool keyPressed (const juce::KeyPress& key) override;

    void moved() override;
    void resized() override;

    // The line at the right of the menu bar: a recording under way with its time, else that no audio
    // output is open; hidden when there is nothing to say.
    const juce::Label& statusLine() const { return status; }

    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex (int topLevelMenuIndex, const juce::String& menuName) override;
    void menuItemSelected (int menuItemID, int topLevelMenuIndex) override;

    // What the menus show now.
    MenuTable::State menuState() const;
    // The state with the instruments listed, for the menu at that index of the bar.
    MenuTable::State menuStateFor (int topLevelMenuIndex);

    // The processor's active editor when it is the instrument's own, else null.
    TolvoEditor* getEditor() const;

    // The parts behind the menus.
    WindowPlacement& placement() { return windowPlacement; }
    DocumentFiles& documents() { return documentFiles; }
    RecordingControl& recording() { return recordingControl; }
    FitLauncher& fit() { return fitLauncher; }
    MatchReportLauncher& matchReport() { return matchLauncher; }

    // What the menu items do with a file already chosen, as the parts do it.
    bool loadStateFile (const juce::File& file) { return documentFiles.loadState (file); }
    bool saveStateFile (const juce::File& file) { return documentFiles.saveState (file); }
    bool importProfileFile (const juce::File& file) { return documentFiles.importProfile (file); }
    bool exportProfileTo (const juce::File& file) { return documentFiles.exportProfile (file); }
    bool loadTuningFile (const juce::File& file, bool isScale) { return documentFiles.loadTuning (file, isScale); }
    bool startRecordingTo (const juce::File& file) { return recordingControl.startTo (file); }
    bool startFit (FitTask::Finished finished = {}) { return fitLauncher.start (std::move (finished)); }
    bool applyFit (const fit::FitOutcome& outcome) { return fitLauncher.apply (outcome); }
    const FitTask* fitTask() const { return fitLauncher.task(); }
    bool startMatchReport (const juce::File& folder, MatchReportTask::Finished finished = {})
    {
        return matchLauncher.start (folder, std::move (finished));
    }
    void showMatchReport (const std::optional<MatchOutcome>& outcome) { matchLauncher.show (outcome); }
    const juce::String& matchReportMessage() const { return matchLauncher.message(); }
    const DocumentOpener& documentOpener() const { return matchLauncher.opener(); }

    // Edit > "Undo" and "Redo": one history for the fit and the player's gestures on the editor's knobs,
    // sliders and keyswitch buttons, one step each. Loading a state or resetting clears it.
    juce::UndoManager& undoHistory() { return history; }

    // The "Instrument" menu: the instruments to choose from and the player's own to save, rename and
    // delete.
    InstrumentMenu& instruments() { return instrumentMenu; }

    // Help > "Playing Tolvo...": a short guide to the keyswitches, the breath and wind controllers, the
    // demo, matching and fitting, and the files the program keeps (the settings in `settingsFile`).
    static juce::String playingGuide (const juce::File& settingsFile);

    // Edit > "Reset to default state" asks first; only "Reset" resets.
    void askToResetToDefaultState();

    // Tools > "MIDI controllers...": the learned controllers, one line each ("CC 74: Trill speed"), or
    // how to learn one; the box offers to forget them all.
    static juce::String controllerListText (const MidiLearn::Mappings& mappings);

private:
    // The holder's processor when it is the instrument, else null; the parts reach it through this,
    // since a reset replaces it.
    TolvoProcessor* instrument() const;
    juce::PropertySet* settings() const;

    void showAboutBox() const;
    void showPlayingGuide() const;
    void showControllerList();
    void handHistoryToEditor();

    // Match report and Fit: the plain application asks for the recording first.
    void withRecording (std::function<void()> next);

    // The device manager tells of a device opened or closed.
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void updateStatusLine();

    const Texts texts;
    juce::Label status;
    juce::UndoManager history;
    WindowPlacement windowPlacement;
    DocumentFiles documentFiles;
    RecordingControl recordingControl;
    FitLauncher fitLauncher;
    MatchReportLauncher matchLauncher;
    InstrumentMenu instrumentMenu;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TolvoWindow)
};
