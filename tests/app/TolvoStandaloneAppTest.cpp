// The application object's quit sequence in the test's own process: closing the window while dialogs
// are open dismisses them, saves the state, and quits on the retry 100 ms later; shutdown then writes
// the settings file. A program of its own: once quit, the message loop cannot run again.

#include "DisplayEnvironment.h"
#include "TestPluginEntry.h"

#include "TestFolder.h"
#include "app/TolvoStandaloneApp.h"
#include "app/TolvoWindow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

namespace
{
TolvoWindow* findMainWindow()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = dynamic_cast<TolvoWindow*> (desktop.getComponent (i)))
            return window;
    return nullptr;
}

void setLevel (TolvoWindow& window, float decibels)
{
    auto* processor = dynamic_cast<TolvoProcessor*> (window.getAudioProcessor());
    ASSERT_NE (processor, nullptr);
    auto* level = processor->parameters.getParameter ("level");
    level->setValueNotifyingHost (level->convertTo0to1 (decibels));
}

// Runs the message loop until `done` holds, or 20 s have passed: on a busy machine, with every test
// program running at once, timers and the dialogs' asynchronous deletion can lag by seconds.
template <typename Condition> void pumpUntil (Condition&& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        DisplayEnvironment::pump (10);
}

// The "level" value in a saved "filterState", or NaN when there is none.
double savedLevel (const juce::String& filterState)
{
    juce::MemoryBlock blob;
    if (!blob.fromBase64Encoding (filterState))
        return std::nan ("");
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize()))
        for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            if (param->getStringAttribute ("id") == "level")
                return param->getDoubleAttribute ("value");
    return std::nan ("");
}
} // namespace

TEST (TolvoStandaloneAppTest, CloseWithDialogsOpenDismissesThemThenSavesAndQuits)
{
    const auto home = uniqueTemporaryPath ("tolvo-app-home");
    ASSERT_TRUE (home.createDirectory());
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile ("config").getFullPathName().toRawUTF8(), 1);
    const auto settingsFile = home.getChildFile ("config/Tolvo/Tolvo.settings");
    EXPECT_EQ (TolvoStandaloneApp::settingsOptions().getDefaultFile(), settingsFile);

    // The framework's main function would install the factory before making the application.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    {
        TolvoStandaloneApp app;
        EXPECT_EQ (app.getApplicationName(), "Tolvo");
        EXPECT_EQ (app.getApplicationVersion(), "0.5.0");
        EXPECT_TRUE (app.moreThanOneInstanceAllowed());

        app.initialise ({});
        DisplayEnvironment::pump (100);
        auto* window = findMainWindow();
        ASSERT_NE (window, nullptr);
        EXPECT_TRUE (window->isVisible());
        EXPECT_EQ (window->getName(), "Tolvo");

        setLevel (*window, -3.0f);
        window->menuItemSelected (TolvoWindow::audioSettingsItem, 3);
        window->menuItemSelected (TolvoWindow::aboutItem, 4);
        auto* modals = juce::ModalComponentManager::getInstance();
        pumpUntil ([&] { return modals->getNumModalComponents() == 2; });
        ASSERT_EQ (modals->getNumModalComponents(), 2);

        window->closeButtonPressed();

        // First attempt: the state is saved and the dialogs go, but the program does not quit yet.
        auto* messages = juce::MessageManager::getInstance();
        EXPECT_FALSE (messages->hasStopMessageBeenSent());
        EXPECT_DOUBLE_EQ (savedLevel (window->pluginHolder->settings->getValue ("filterState")), -3.0);
        setLevel (*window, -4.0f);

        pumpUntil ([&] { return messages->hasStopMessageBeenSent(); });

        ASSERT_TRUE (messages->hasStopMessageBeenSent()) << "no quit within 20 s";
        // No lower bound on the wait: the framework's timer thread counts a new timer from its own last
        // wake-up, so under load the 100 ms retry fires early (86 ms seen). That the quit came from the
        // retry, not the first attempt, shows in the state it saved just below.
        EXPECT_EQ (modals->getNumModalComponents(), 0);

        // The retry saved the state again, with the change made in between.
        EXPECT_DOUBLE_EQ (savedLevel (window->pluginHolder->settings->getValue ("filterState")), -4.0);

        app.shutdown();
        EXPECT_EQ (findMainWindow(), nullptr);
    }

    const auto xml = juce::parseXML (settingsFile);
    ASSERT_NE (xml, nullptr) << "no settings file at " << settingsFile.getFullPathName();
    EXPECT_TRUE (xml->hasTagName ("PROPERTIES"));
    juce::StringArray keys;
    juce::String filterState;
    for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
    {
        keys.add (value->getStringAttribute ("name"));
        if (keys.strings.getLast() == "filterState")
            filterState = value->getStringAttribute ("val");
    }
    for (const char* key : {"filterState", "windowX", "windowY"})
        EXPECT_TRUE (keys.contains (key)) << key;
    EXPECT_DOUBLE_EQ (savedLevel (filterState), -4.0);

    home.deleteRecursively();
}
