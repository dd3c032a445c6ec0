#pragma once

// The desktop application around the instrument: names the program, keeps the per-user settings file,
// creates the main window (which owns the framework's standalone holder) and runs the orderly quit.
// Everything here runs on the message thread.

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class QuitSignalWatcher;
class TolvoWindow;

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
    void keepRefusedSettings();

    juce::ApplicationProperties appProperties;
    std::unique_ptr<TolvoWindow> mainWindow;

    // Settings used in place of a file that failed its check: the file stays as it is, and is
    // replaced at the end only when it is a regular file.
    std::unique_ptr<juce::PropertySet> refusedFileSettings;
    bool replaceRefusedFile = false;
    juce::String settingsProblem; // for the about box; empty when the settings are kept

    std::unique_ptr<QuitSignalWatcher> quitSignals;

    JUCE_DECLARE_NON_COPYABLE (TolvoStandaloneApp)
};
