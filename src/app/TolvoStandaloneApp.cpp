#include "app/TolvoStandaloneApp.h"

#include "app/QuitSignalWatcher.h"
#include "app/TolvoWindow.h"
#include "editor/BuildInfo.h"
#include "processor/XmlGate.h"

#include <filesystem>
#include <iostream>
#include <system_error>

#if JUCE_LINUX || JUCE_BSD
namespace
{
// Directory holding the settings file on Linux: the per-user configuration folder of the XDG base
// directory rules, so the file sits beside other programs' settings rather than in a dot-folder.
juce::String linuxSettingsFolder()
{
    const auto configHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    // The rules ignore a relative setting; so do we.
    const juce::String base = configHome.startsWithChar ('/') ? configHome : juce::String ("~/.config");
    return base + "/Tolvo";
}
} // namespace
#endif

TolvoStandaloneApp::TolvoStandaloneApp()
{
    appProperties.setStorageParameters (settingsOptions());
}

TolvoStandaloneApp::~TolvoStandaloneApp() = default;

const juce::String TolvoStandaloneApp::getApplicationName()
{
    return "Tolvo";
}

const juce::String TolvoStandaloneApp::getApplicationVersion()
{
    return getProjectVersion();
}

bool TolvoStandaloneApp::moreThanOneInstanceAllowed()
{
    return true;
}

void TolvoStandaloneApp::initialise (const juce::String&)
{
    // The signal watcher comes first: a Ctrl-C that arrived once the window showed but before the
    // watcher took over would meet the framework's own handler, which quits without saving.
    quitSignals = std::make_unique<QuitSignalWatcher> (
        []
        {
            if (auto* app = juce::JUCEApplicationBase::getInstance())
                app->systemRequestedQuit();
        });

    // The holder borrows the user settings: it restores the device setup from "audioSetup" and the
    // processor from "filterState", then starts audio. A settings file that cannot be read gives an
    // empty set, so the instrument starts with its defaults; the unreadable file stays on disk until
    // a good state is saved over it.
    auto* settings = openSettings();

    mainWindow = std::make_unique<TolvoWindow> (
        getApplicationName(),
        juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
        TolvoWindow::createHolder (settings));
    mainWindow->setVisible (true);
}

juce::PropertySet* TolvoStandaloneApp::openSettings()
{
    const auto file = settingsOptions().getDefaultFile();
    const auto folder = file.getParentDirectory();

    // Said once, here: a folder that cannot be made or written keeps nothing of this run.
    if (!(folder.isDirectory() || folder.createDirectory()) || !folder.hasWriteAccess())
    {
        settingsProblem =
            "Settings are not being saved: the folder " + folder.getFullPathName() + " cannot be written.";
        std::cerr << "Tolvo: cannot write the settings folder '" << folder.getFullPathName()
                  << "'; this run's settings will not be kept" << std::endl;
    }

    // The framework's XML reader recurses once per nested element and blocks on a FIFO: the file is
    // checked before it sees it. A refused file is treated like an unreadable one: defaults, and the
    // file as it was until a good state replaces it (never, when it is not a regular file).
    juce::String reason;
    if (!file.exists() || XmlGate::checkFile (file, XmlGate::settingsLimits, &reason))
        return appProperties.getUserSettings();

    std::error_code error;
    replaceRefusedFile = std::filesystem::is_regular_file (file.getFullPathName().toStdString(), error);
    std::cerr << "Tolvo: settings file '" << file.getFullPathName() << "' " << reason
              << "; starting with the default settings" << std::endl;
    refusedFileSettings = std::make_unique<juce::PropertySet>();
    return refusedFileSettings.get();
}

void TolvoStandaloneApp::keepRefusedSettings()
{
    if (refusedFileSettings == nullptr || !replaceRefusedFile)
        return;

    // Written beside the refused file, then moved over it in one step; the framework's writer never
    // reads the file it is given when that file does not exist yet.
    const auto file = settingsOptions().getDefaultFile();
    const auto fresh = file.getNonexistentSibling (false);
    {
        juce::PropertiesFile writer (fresh, settingsOptions());
        writer.addAllPropertiesFrom (*refusedFileSettings);
        if (!writer.save())
            return;
    }
    if (!fresh.moveFileTo (file))
        fresh.deleteFile();
}

juce::String TolvoStandaloneApp::aboutText() const
{
    return settingsProblem.isEmpty() ? aboutMessage() : aboutMessage() + "\n\n" + settingsProblem;
}

void TolvoStandaloneApp::shutdown()
{
    // The window takes the editor, the holder and the processor with it; the holder stores the audio
    // setup and the window its position on the way, and both reach the file here.
    quitSignals = nullptr;
    mainWindow = nullptr;
    if (refusedFileSettings != nullptr)
        keepRefusedSettings();
    else
        appProperties.saveIfNeeded();
}

void TolvoStandaloneApp::anotherInstanceStarted (const juce::String&) {}

void TolvoStandaloneApp::systemRequestedQuit()
{
    if (mainWindow != nullptr)
        mainWindow->pluginHolder->savePluginState();

    // An open dialog or chooser would be left behind by quitting now: dismiss it and try again once
    // it is gone.
    if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
    {
        juce::Timer::callAfterDelay (100,
                                     []
                                     {
                                         if (auto* app = juce::JUCEApplicationBase::getInstance())
                                             app->systemRequestedQuit();
                                     });
        return;
    }

    quit();
}

juce::PropertiesFile::Options TolvoStandaloneApp::settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Tolvo";
    options.filenameSuffix = ".settings";
#if JUCE_LINUX || JUCE_BSD
    options.folderName = linuxSettingsFolder();
#else
    options.folderName = ""; // the folder takes the application's name
#endif
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    return options;
}

juce::String TolvoStandaloneApp::aboutMessage()
{
    return "Tolvo version " + getDisplayVersion() + "\n" +
           "A solo Tolvo physical model synthesizer: one reed woodwind voice of breath, partials and "
           "noise, played from MIDI or the on-screen keyboard, with articulations chosen by keyswitches.";
}
