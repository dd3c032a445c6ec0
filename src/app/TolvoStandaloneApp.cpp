#include "app/TolvoStandaloneApp.h"

#include "app/QuitSignalWatcher.h"
#include "app/RepaintPacer.h"
#include "editor/InterfaceTypeface.h"
#include "app/SettingsStore.h"
#include "app/TolvoWindow.h"
#include "app/WindowEventDrain.h"
#include "editor/BuildInfo.h"
#include "io/CheckedFileWriter.h"
#include "processor/OutputRecorder.h"
#include "io/SettingsFileReader.h"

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

TolvoStandaloneApp::TolvoStandaloneApp() = default;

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

    // The holder borrows the settings: it restores the device setup from "audioSetup" and the
    // processor from "filterState", then starts audio. What the settings file could not give starts
    // from its defaults.
    auto* lentSettings = openSettings();

    InterfaceTypeface::apply(); // before the first menu or message box is drawn
    repaintPacer = std::make_unique<RepaintPacer>();
    mainWindow = std::make_unique<TolvoWindow> (
        getApplicationName(),
        juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
        TolvoWindow::createHolder (lentSettings), TolvoWindow::Texts{aboutText(), settingsOptions().getDefaultFile()});
    mainWindow->setVisible (true);
    windowEvents = std::make_unique<WindowEventDrain> (*mainWindow);
    repairUnclosedTake();
    repaintPacer->watchWindows();
}

juce::PropertySet* TolvoStandaloneApp::openSettings()
{
    const auto options = settingsOptions();
    const auto file = options.getDefaultFile();
    const auto folder = file.getParentDirectory();

    // Said once, here: a folder that cannot be made or written keeps nothing of this run.
    const bool folderWritable = (folder.isDirectory() || folder.createDirectory()) && folder.hasWriteAccess();
    if (!folderWritable)
    {
        addSettingsProblem ("Settings are not being saved: the folder " + folder.getFullPathName() +
                            " cannot be written.");
        std::cerr << "Tolvo: cannot write the settings folder '" << folder.getFullPathName()
                  << "'; this run's settings will not be kept" << std::endl;
    }
    else
    {
        removeStaleTemporaryFiles (file);
    }

    // Read through the settings door: a damaged part is left out and named, the rest is kept. The
    // damaged file is copied aside and stays as it is until a good file replaces it on the way out
    // (never, when it is not a regular file: a FIFO or a device would block or never end).
    const auto reading = SettingsFileReader::readFile (file, &TolvoProcessor::isStateReadAhead);
    std::error_code error;
    const bool regular = std::filesystem::is_regular_file (file.getFullPathName().toStdString(), error);
    const bool damaged = !reading.ignored.isEmpty();
    if (damaged)
    {
        const auto ignored = reading.ignored.joinIntoString ("; ");
        juce::String kept;
        const auto copy = file.getSiblingFile (file.getFileName() + ".damaged");
        if (regular && file.copyFileTo (copy))
            kept = " The damaged file was kept as " + copy.getFullPathName() + ".";
        addSettingsProblem ("Some settings could not be read and start from their defaults: " + ignored + "." + kept);
        std::cerr << "Tolvo: settings file '" << file.getFullPathName() << "': ignored " << ignored
                  << "; starting with the defaults for these" << std::endl;
    }

    settings = std::make_unique<SettingsStore> (
        file, reading.values, folderWritable && (regular || !file.exists()),
        damaged ? SettingsStore::Saving::onRequestOnly : SettingsStore::Saving::afterEachChange,
        options.millisecondsBeforeSaving);
    return settings.get();
}

void TolvoStandaloneApp::removeStaleTemporaryFiles (const juce::File& file)
{
    // The store writes "Tolvo_temp<hex>.settings" beside the file and renames it over the file; a
    // program killed in between leaves it behind. Another instance's write takes milliseconds, so
    // anything older than this is nobody's.
    const auto staleAfter = juce::RelativeTime::seconds (30);
    const auto pattern = CheckedFileWriter::temporaryPattern (file);
    for (const auto& temporary :
         file.getParentDirectory().findChildFiles (juce::File::findFiles, false, pattern, juce::File::FollowSymlinks::no))
        if (temporary.getLastModificationTime() < juce::Time::getCurrentTime() - staleAfter)
            temporary.deleteFile();
}

void TolvoStandaloneApp::repairUnclosedTake()
{
    // The window names the take it records into while it records; a name still there at start-up
    // is a take the last run never closed.
    const auto path = settings->getValue (RecordingControl::unclosedTakeKey);
    if (path.isEmpty())
        return;
    settings->removeValue (RecordingControl::unclosedTakeKey);
    if (!juce::File::isAbsolutePath (path))
        return;
    if (const auto said = OutputRecorder::repairUnclosedTake (juce::File (path)))
    {
        std::cerr << "Tolvo: " << *said << std::endl;
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, "Take repaired", *said);
    }
}

bool TolvoStandaloneApp::saveSettings()
{
    if (settings == nullptr || settings->saveIfNeeded())
        return true;
    if (!settingsSaveFailureSaid)
        std::cerr << "Tolvo: cannot save the settings: " << settings->writeProblem() << std::endl;
    settingsSaveFailureSaid = true;
    return false;
}

void TolvoStandaloneApp::addSettingsProblem (const juce::String& problem)
{
    settingsProblem += (settingsProblem.isEmpty() ? "" : "\n\n") + problem;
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
    windowEvents = nullptr;
    mainWindow = nullptr;
    repaintPacer = nullptr;
    saveSettings();
}

void TolvoStandaloneApp::anotherInstanceStarted (const juce::String&) {}

void TolvoStandaloneApp::systemRequestedQuit()
{
    // Everything the settings keep is in them before they are written here, the window's place too
    // (stored again when the window closes), so a write that fails is said while the user can still
    // read it.
    if (mainWindow != nullptr)
    {
        mainWindow->pluginHolder->savePluginState();
        mainWindow->placement().save();
    }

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

    // A settings file that cannot be written is said before the program goes, once; the old file stays.
    if (!settingsSaveFailureSaid && !saveSettings())
    {
        juce::AlertWindow::showMessageBoxAsync (
            juce::MessageBoxIconType::WarningIcon, "Settings not saved",
            "Tolvo could not save its settings to " + settings->getFile().getFullPathName() +
                " (is the disk full?). The file keeps the settings it held before.",
            "Quit", nullptr, juce::ModalCallbackFunction::create ([] (int) { quit(); }));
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
