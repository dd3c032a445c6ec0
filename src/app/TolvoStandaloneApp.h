#pragma once

// The desktop application around the instrument: names the program, keeps the per-user settings file,
// creates the main window (which owns the framework's standalone holder) and runs the orderly quit.
// Everything here runs on the message thread.

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class QuitSignalWatcher;
class RepaintPacer;
class SettingsStore;
class TolvoWindow;
class WindowEventDrain;

class TolvoStandaloneApp : public juce::JUCEApplication
{
public:
    TolvoStandaloneApp();
    ~TolvoStandaloneApp() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;

    // Saves the processor state into the settings, then quits, or retries every 100 ms while dialogs
    // are being dismissed. Also reached from File > "Exit" and the window's close button.
    void systemRequestedQuit() override;

    // Where and how the settings file "Tolvo.settings" is kept: %APPDATA%\Tolvo on Windows,
    // $XDG_CONFIG_HOME/Tolvo (normally ~/.config/Tolvo) on Linux.
    static juce::PropertiesFile::Options settingsOptions();

    // The text of the about box: "Tolvo version 0.5", a line break and a line about the instrument.
    static juce::String aboutMessage();

    // What the about box shows: the message above, and below it what keeps the settings from being
    // saved, when something does.
    juce::String aboutText() const;

private:
    juce::PropertySet* openSettings();
    // Mends the header of a take the last run left open, and says so.
    void repairUnclosedTake();
    static void removeStaleTemporaryFiles (const juce::File& settingsFile);
    bool saveSettings();
    void addSettingsProblem (const juce::String& problem);

    // The settings file's contents, read through the settings door and lent to the holder. The
    // framework's properties file is not used: it would read the file with the framework's parsers.
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<RepaintPacer> repaintPacer; // made before the window, gone after it
    std::unique_ptr<TolvoWindow> mainWindow;
    std::unique_ptr<WindowEventDrain> windowEvents; // made after the window, gone before it

    juce::String settingsProblem; // for the about box; empty when the settings were read and are kept
    bool settingsSaveFailureSaid = false;

    std::unique_ptr<QuitSignalWatcher> quitSignals;

    JUCE_DECLARE_NON_COPYABLE (TolvoStandaloneApp)
};
