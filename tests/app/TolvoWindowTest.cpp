// The main window opened in the test's own process, as the application opens it: the holder from a
// settings file in a scratch folder, the editor inside, the menu bar over it.

#include "DisplayEnvironment.h"
#include "TestPluginEntry.h"

#include "RecordingFixtures.h"
#include "FileSizeLimit.h"
#include "TestFolder.h"
#include "app/TolvoStandaloneApp.h"
#include "app/TolvoWindow.h"
#include "../editor/EditorProbe.h"
#include "editor/InterfaceTypeface.h"
#include "editor/TimeFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <cmath>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
// One row of a pop-up menu, flattened to the fields the tests compare. The order of the members
// matters: the expected tables fill them by position and may stop early, so {5, "Record to
// file..."} means not ticked, no shortcut, enabled.
struct MenuLine
{
    // A row that opens a submenu, such as "Breath source", is listed with 0 as well; its text
    // tells it from a separator.
    int id; // 0 for a separator
    std::string text;
    bool ticked = false;
    std::string shortcut = {};
    bool enabled = true;
};

using Menu = std::vector<MenuLine>;

// Flattens the top level of a menu only. A row with a submenu yields one line and its items are
// not entered; a test that wants them finds the row itself and passes its subMenu here. The lines
// hold copies of the texts, so they outlive the menu.
Menu linesOf (const juce::PopupMenu& menu)
{
    Menu lines;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSeparator)
        {
            // A separator gets fixed values whatever flags its item carries, so that a plain {0,
            // ""} in the expected tables matches it.
            lines.push_back ({0, "", false});
            continue;
        }
        // The tests choose items by handing their ids to menuItemSelected, so each item has to be
        // a plain one, not bound to a command manager.
        EXPECT_EQ (item.commandManager, nullptr) << item.text;
        lines.push_back ({item.itemID, item.text.toStdString(), item.isTicked,
                          item.shortcutKeyDescription.toStdString(), item.isEnabled});
    }
    return lines;
}

// Compares two menus row by row. Reading the failure output needs one fact: the size check leaves
// only this helper, so the calling test goes on with its next menu.
void expectMenu (const Menu& actual, const Menu& expected)
{
    // The loop indexes both lists by the expected length; without this stop a shorter actual menu
    // would be read past its end.
    ASSERT_EQ (actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE ("line " + std::to_string (i) + " \"" + expected[i].text + "\"");
        EXPECT_EQ (actual[i].id, expected[i].id);
        EXPECT_EQ (actual[i].text, expected[i].text);
        EXPECT_EQ (actual[i].ticked, expected[i].ticked);
        EXPECT_EQ (actual[i].shortcut, expected[i].shortcut);
        EXPECT_EQ (actual[i].enabled, expected[i].enabled);
    }
}

// The "Instrument" menu with these instruments listed, none of them chosen.
Menu expectedInstrumentMenu (const std::vector<juce::String>& instruments)
{
    Menu menu;
    for (size_t i = 0; i < instruments.size(); ++i)
        menu.push_back ({firstInstrumentItem + (int) i, instruments[i].toStdString()});
    const std::string ownFirst = " (choose one of your own first)";
    if (!menu.empty())
        menu.push_back ({0, ""}); // a menu does not open with a line
    menu.insert (menu.end(), {{saveInstrumentItem, "Save as instrument\xe2\x80\xa6"},
                              {renameInstrumentItem, "Rename instrument\xe2\x80\xa6" + ownFirst, false, "", false},
                              {deleteInstrumentItem, "Delete instrument\xe2\x80\xa6" + ownFirst, false, "", false}});
    return menu;
}

// The whole menu bar as a player finds it; the "Instrument" menu lists `instruments`.
std::vector<Menu> expectedMenus (bool devBuild, bool spectrumTicked, bool hasProfile = false,
                                 const std::vector<juce::String>& instruments = {})
{
    Menu file;
    if (devBuild)
        file = {{1, "Load reference recording..."}, {0, ""}};
    file.insert (file.end(), {{2, "Save current state...", false, "ctrl + S"},
                              {3, "Load a saved state...", false, "ctrl + O"},
                              {0, ""},
                              {8, "Import profile..."},
                              {7, "Export profile...", false, "", hasProfile},
                              {0, ""},
                              {5, "Record to file..."}});
    if (devBuild)
        file.push_back ({6, "Record the reference too"});
    file.insert (file.end(), {{0, ""}, {4, "Exit", false, "ctrl + Q"}});

    return {file,
            {{39, "Undo", false, "ctrl + Z", false}, {48, "Redo", false, "ctrl + shift + Z / ctrl + Y", false}, {0, ""}, {10, "All notes off"}, {0, ""}, {11, "Reset to default state"}},
            {{20, "Spectrum", spectrumTicked}},
            expectedInstrumentMenu (instruments),
            {{30, "Audio/MIDI settings..."},
             {0, "Breath source"},
             {0, "Wind controller"},
             {35, "Breath response\xe2\x80\xa6"},
             {0, "Tuning"},
             {0, "MIDI input"},
             {47, "MIDI controllers\xe2\x80\xa6"},
             // The plain application asks for the recording; the development build says what it waits for.
             {37, std::string ("Match report\xe2\x80\xa6") + (devBuild ? MenuTable::noRecordingReason : ""), false, "", !devBuild},
             {38, std::string ("Fit to recording\xe2\x80\xa6") + (devBuild ? MenuTable::noRecordingReason : ""), false, "", !devBuild},
             {0, ""},
             {36, "Clear profile", false, "", hasProfile}},
            {{49, "Playing Tolvo\xe2\x80\xa6"}, {40, "About Tolvo"}}};
}

// A processor state with every parameter away from its default and the spectrum hidden.
juce::String savedStateWithSpectrumHidden()
{
    // A processor of its own writes the state, so the blob has the form the program itself
    // produces and the tests need no hand-made copy of it. Base64 text is what the settings file
    // keeps under "filterState".
    AppTestProcessor processor;
    // The values are in each parameter's own units. setValueNotifyingHost takes a position between
    // 0 and 1, so the loop converts them first; passing -12 straight in would not mean -12 dB.
    const std::pair<const char*, float> values[] = {
        {"level", -12.0f}, {"room", 0.5f}, {"a4", 440.0f}, {"refLevel", -20.0f}};
    for (const auto& [id, value] : values)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }
    // The spectrum switch is not a parameter but a property on the root of the state tree, so it
    // is set there directly, without an undo manager.
    processor.parameters.state.setProperty ("spectrumVisible", false, nullptr);

    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    return blob.toBase64Encoding();
}

// Reads a parameter in its own units, not as a 0 to 1 position. A null or foreign processor gives
// -1000, which equals none of the values the tests expect, so the comparison fails instead of the
// test crashing. The id has to exist, since the lookup of an unknown one gives a null pointer.
float parameterValue (juce::AudioProcessor* processor, const char* id)
{
    auto* tolvo = dynamic_cast<TolvoProcessor*> (processor);
    return tolvo == nullptr ? -1000.0f : tolvo->parameters.getRawParameterValue (id)->load();
}
} // namespace

class TolvoWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = uniqueTemporaryPath ("tolvo-window-test");
        ASSERT_TRUE (folder.createDirectory());
        // Only the path is set here. Unless a test writes the file, the window opens with no
        // settings file present, as on a first start.
        settingsFile = folder.getChildFile ("Tolvo.settings");
    }

    void TearDown() override
    {
        // The holder was made with a raw pointer to the settings, so the window has to go while
        // they still exist. The folder goes last, because a PropertiesFile with unsaved changes
        // may write its file as it is destroyed.
        window.reset();
        settings.reset();
        // The switch is static and would outlive the test that set it, giving later tests the
        // generic editor. Resetting it here works even when that test stopped at a failed
        // assertion.
        AppTestProcessor::openGenericEditor = false;
        folder.deleteRecursively();
    }

    void openWindow()
    {
        settings =
            std::make_unique<juce::PropertiesFile> (settingsFile, TolvoStandaloneApp::settingsOptions());
        window = std::make_unique<TolvoWindow> ("Tolvo", juce::Colours::darkgrey,
                                                TolvoWindow::createHolder (settings.get()),
                                                TolvoWindow::Texts{TolvoStandaloneApp::aboutMessage(), settingsFile});
        window->setVisible (true);
        DisplayEnvironment::pump (50);
    }

    // Valid only after openWindow, since it dereferences both the window and its menu bar. The
    // bar's position is relative to the window, as is contentArea, so the two can be compared
    // directly.
    juce::Component& menuBar() const { return *window->getMenuBarComponent(); }
    juce::Rectangle<int> contentArea() const { return window->getContentComponent()->getBounds(); }

    juce::PopupMenu viewMenu() const { return window->getMenuForIndex (2, "View"); }
    // Builds the menu afresh on each call, so the tick is the present one and not a remembered
    // one. An empty menu makes at() throw, which fails the test instead of reading past the end.
    bool spectrumTicked() const { return linesOf (viewMenu()).at (0).ticked; }

    // Members are destroyed in reverse order, so the window declared last goes before the settings
    // it points to, the same order TearDown uses.
    juce::File folder, settingsFile;
    std::unique_ptr<juce::PropertiesFile> settings;
    std::unique_ptr<TolvoWindow> window;
};

TEST_F (TolvoWindowTest, EditorFillsTheAreaBelowTheMenuBar)
{
    openWindow();

    ASSERT_NE (window->getMenuBarComponent(), nullptr);
    ASSERT_NE (window->getEditor(), nullptr);
    EXPECT_TRUE (menuBar().isVisible());
    EXPECT_GT (menuBar().getHeight(), 0);
    EXPECT_EQ (menuBar().getY(), 0) << "the system's title bar replaces the window's own";
    EXPECT_TRUE (window->isUsingNativeTitleBar());

    // The menu bar sits on top of the editor, not over it.
    EXPECT_EQ (contentArea(), juce::Rectangle<int> (0, menuBar().getBottom(), 1080, 690));
    EXPECT_EQ (window->getEditor()->getBounds().getWidth(), 1080);
    EXPECT_EQ (window->getEditor()->getBounds().getHeight(), 690);
    // The window is exactly as wide as its content, and its height is the menu bar plus the
    // content with nothing left over. A border or a title bar drawn by the window itself would
    // show up as a difference here.
    EXPECT_EQ (window->getWidth(), 1080);
    EXPECT_EQ (window->getHeight(), menuBar().getHeight() + 690);

    // Looks at the window's direct children only; buttons inside the editor are its own affair and
    // may be visible. A visible text button at this level would lie over the bar or the content.
    for (auto* child : window->getChildren())
    {
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
        {
            EXPECT_FALSE (button->isVisible()) << button->getButtonText();
        }
    }
}

TEST_F (TolvoWindowTest, MenuBarCarriesTheSixMenusOfTheTable)
{
    openWindow();

    const juce::StringArray names{"File", "Edit", "View", "Instrument", "Tools", "Help"};
    EXPECT_EQ (window->getMenuBarNames(), names);

    // This test program's name has no "_dev": the File menu starts with the state files. The window
    // lists the instruments there are.
    const auto instruments = InstrumentLibrary().names();
    ASSERT_GE (instruments.size(), 2u);
    EXPECT_EQ (instruments.front(), "Default");
    const auto expected = expectedMenus (false, true, false, instruments);
    for (int index = 0; index < 6; ++index)
    {
        SCOPED_TRACE (names[index]);
        expectMenu (linesOf (window->getMenuForIndex (index, names[index])), expected[(size_t) index]);
        // The name plays no part: the index alone chooses the menu.
        expectMenu (linesOf (window->getMenuForIndex (index, {})), expected[(size_t) index]);
    }
    EXPECT_TRUE (linesOf (window->getMenuForIndex (6, "More")).empty());
    EXPECT_TRUE (linesOf (window->getMenuForIndex (-1, "File")).empty());

    for (const bool devBuild : {false, true})
        for (const bool ticked : {false, true})
        {
            SCOPED_TRACE (std::string (devBuild ? "development build" : "release build") +
                          (ticked ? ", ticked" : ", not ticked"));
            const auto table = expectedMenus (devBuild, ticked);
            MenuTable::State state;
            state.devBuild = devBuild;
            state.spectrumVisible = ticked;
            for (int index = 0; index < 6; ++index)
                expectMenu (linesOf (MenuTable::create (index, state)), table[(size_t) index]);
        }
    const auto withProfile = expectedMenus (false, true, true);
    MenuTable::State profileState;
    profileState.hasProfile = true;
    for (int index = 0; index < 6; ++index)
        expectMenu (linesOf (MenuTable::create (index, profileState)), withProfile[(size_t) index]);
}

// Every item of every menu, submenus included, in both builds, has a glyph in the face the menus are
// drawn in: the flat sign of "B\u266d fingering" once came out as an empty box.
TEST_F (TolvoWindowTest, EveryMenuTextHasItsGlyphs)
{
    openWindow();
    const auto face =
        juce::LookAndFeel::getDefaultLookAndFeel().getTypefaceForFont (window->getLookAndFeel().getPopupMenuFont())->getName();
    int items = 0;
    // The instruments' names are drawn in the same face.
    MenuTable::State state;
    for (const auto& name : InstrumentLibrary().names())
        state.instruments.add (name);
    for (const bool devBuild : {false, true})
        for (int index = 0; index < 6; ++index)
        {
            state.devBuild = devBuild;
            const auto menu = MenuTable::create (index, state);
            for (juce::PopupMenu::MenuItemIterator item (menu, true); item.next();)
            {
                ++items;
                const auto& text = item.getItem().text;
                EXPECT_EQ (InterfaceTypeface::missingCharacters (face, text), "") << text << " in " << face;
            }
        }
    EXPECT_GT (items, 30);
    EXPECT_EQ (InterfaceTypeface::missingCharacters (face, InterfaceTypeface::specialCharacters()), "") << face;
}

TEST_F (TolvoWindowTest, SpectrumItemTwiceRestoresTheHeightAndTheTickFollows)
{
    openWindow();
    // Keeps the position as well as the size, so the comparison after the second switch also
    // catches a window that came back to its height but moved.
    const auto fullWindow = window->getBounds();
    ASSERT_TRUE (spectrumTicked());

    // The second argument is the index of the top-level menu the item belongs to, here 2 for View,
    // as it would arrive from the menu bar.
    window->menuItemSelected (TolvoWindow::spectrumItem, 2);
    DisplayEnvironment::pump (20);
    EXPECT_FALSE (window->getEditor()->isSpectrumVisible());
    EXPECT_FALSE (spectrumTicked());
    EXPECT_EQ (contentArea(), juce::Rectangle<int> (0, menuBar().getBottom(), 1080, 392));
    // The window shrinks by what the content loses: 690 - 392 = 298 pixels. The menu bar keeps its
    // height, so the content still begins at the bar's lower edge.
    EXPECT_EQ (window->getHeight(), fullWindow.getHeight() - (690 - 392));

    window->menuItemSelected (TolvoWindow::spectrumItem, 2);
    DisplayEnvironment::pump (20);
    EXPECT_TRUE (window->getEditor()->isSpectrumVisible());
    EXPECT_TRUE (spectrumTicked());
    EXPECT_EQ (window->getBounds(), fullWindow);
    EXPECT_EQ (contentArea(), juce::Rectangle<int> (0, menuBar().getBottom(), 1080, 690));

    // The editor's own switch moves the same property: the tick is read again when the menu opens.
    window->getEditor()->setSpectrumVisible (false);
    EXPECT_FALSE (spectrumTicked());
}

// Tools > "Breath source" lists the four sources, ticks the processor's choice and sets it; the choice
// travels in the processor's state.
TEST_F (TolvoWindowTest, BreathSourceSubmenuSetsTheChoiceAndTheTickFollows)
{
    openWindow();
    auto* processor = dynamic_cast<TolvoProcessor*> (window->getAudioProcessor());
    ASSERT_NE (processor, nullptr);

    const auto breathMenu = [this]
    {
        const auto tools = window->getMenuForIndex (4, "Tools");
        for (juce::PopupMenu::MenuItemIterator it (tools); it.next();)
            if (it.getItem().text == "Breath source" && it.getItem().subMenu != nullptr)
                return linesOf (*it.getItem().subMenu);
        return Menu{};
    };
    const auto expected = [] (int tickedId)
    {
        Menu lines{{31, "Mod wheel \xc3\x97 expression"},
                   {32, "Breath controller (CC2)"},
                   {33, "Aftertouch"},
                   {34, "Expression (CC11) only"}};
        for (auto& line : lines)
            line.ticked = line.id == tickedId;
        return lines;
    };

    expectMenu (breathMenu(), expected (31));
    const std::pair<int, BreathSource> choices[] = {{33, BreathSource::aftertouch},
                                                    {34, BreathSource::expressionOnly},
                                                    {32, BreathSource::breathCC2},
                                                    {31, BreathSource::modWheel}};
    for (const auto& [id, source] : choices)
    {
        SCOPED_TRACE (id);
        window->menuItemSelected (id, 3);
        EXPECT_EQ (processor->getBreathSource(), source);
        expectMenu (breathMenu(), expected (id));
    }

    // The editor's pop-up and the menu share the processor's choice.
    processor->setBreathSource (BreathSource::breathCC2);
    expectMenu (breathMenu(), expected (32));
}

// Tools > "Wind controller" is the editor's submenu: a set-up sets the source and the settings and is
// ticked, a hand-made change ticks "Custom", "None (mod wheel)" brings back the defaults. Tools >
// "Breath response…" opens one window of its own and leaves the main window as it was.
TEST_F (TolvoWindowTest, WindControllerSubmenuAndTheBreathResponseWindow)
{
    openWindow();
    auto* processor = dynamic_cast<TolvoProcessor*> (window->getAudioProcessor());
    ASSERT_NE (processor, nullptr);

    // Each item's id, text and tick; "Custom" alone is disabled, as it is no choice.
    const auto windMenu = [this]
    {
        Menu lines;
        const auto tools = window->getMenuForIndex (4, "Tools");
        for (juce::PopupMenu::MenuItemIterator row (tools); row.next();)
            if (row.getItem().text == "Wind controller" && row.getItem().subMenu != nullptr)
                for (juce::PopupMenu::MenuItemIterator it (*row.getItem().subMenu); it.next();)
                    if (const auto& item = it.getItem(); !item.isSeparator)
                    {
                        EXPECT_EQ (item.isEnabled, item.text != "Custom") << item.text;
                        lines.push_back ({item.itemID, item.text.toStdString(), item.isTicked});
                    }
        return lines;
    };
    const auto ticked = [&windMenu]
    {
        std::vector<std::string> texts;
        for (const auto& line : windMenu())
            if (line.ticked)
                texts.push_back (line.text);
        return texts;
    };
    const auto idOf = [&windMenu] (const std::string& text)
    {
        for (const auto& line : windMenu())
            if (line.text == text)
                return line.id;
        return 0;
    };
    using Texts = std::vector<std::string>;

    EXPECT_EQ (windMenu().size(), windSetups.size() + 2);
    EXPECT_EQ (ticked(), Texts{"None (mod wheel)"});

    const auto* eFlat = windSetupNamed ("eflat");
    ASSERT_NE (eFlat, nullptr);
    window->menuItemSelected (idOf (eFlat->menuText), 3);
    EXPECT_EQ (processor->getBreathSource(), eFlat->source);
    EXPECT_EQ (processor->windSettings(), eFlat->settings);
    EXPECT_EQ (ticked(), Texts{eFlat->menuText});

    auto octaveUp = eFlat->settings;
    octaveUp.transposeOctaves = 1;
    processor->setWindSettings (octaveUp);
    EXPECT_EQ (ticked(), Texts{"Custom"});

    window->menuItemSelected (idOf ("None (mod wheel)"), 3);
    EXPECT_EQ (processor->getBreathSource(), BreathSource::modWheel);
    EXPECT_EQ (processor->windSettings(), WindSettings{});
    EXPECT_EQ (ticked(), Texts{"None (mod wheel)"});

    const auto openBreathWindows = []
    {
        std::vector<BreathResponseWindow*> windows;
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* w = dynamic_cast<BreathResponseWindow*> (juce::Desktop::getInstance().getComponent (i)))
                windows.push_back (w);
        return windows;
    };
    const auto mainBounds = window->getBounds();
    for (int time = 0; time < 2; ++time)
    {
        window->menuItemSelected (TolvoWindow::breathResponseItem, 3);
        DisplayEnvironment::pump (50);
        const auto windows = openBreathWindows();
        ASSERT_EQ (windows.size(), 1u);
        EXPECT_TRUE (windows[0]->isVisible());
        EXPECT_EQ (window->getBounds(), mainBounds);
        EXPECT_EQ (contentArea(), juce::Rectangle<int> (0, menuBar().getBottom(), 1080, 690));
        windows[0]->closeButtonPressed();
        EXPECT_FALSE (windows[0]->isVisible());
    }
}

TEST_F (TolvoWindowTest, AllNotesOffReleasesEveryHeldKey)
{
    openWindow();
    auto* processor = dynamic_cast<TolvoProcessor*> (window->getAudioProcessor());
    ASSERT_NE (processor, nullptr);

    // The held keys lie on the first, the last and a middle channel, so a release that covers only
    // channel 1 would leave two of them sounding.
    processor->keyboardState.noteOn (1, 60, 0.8f);
    processor->keyboardState.noteOn (16, 72, 0.5f);
    processor->keyboardState.noteOn (5, 36, 1.0f);
    // The mask has one bit for each of the 16 channels. This check makes sure a key is really down
    // beforehand; otherwise the loop below would pass with nothing to release.
    ASSERT_TRUE (processor->keyboardState.isNoteOnForChannels (0xffff, 60));

    window->menuItemSelected (TolvoWindow::allNotesOffItem, 1);

    // Goes through all 128 MIDI notes and not just the three pressed, so a note left on by the
    // command itself would be found too.
    for (int note = 0; note < 128; ++note)
        EXPECT_FALSE (processor->keyboardState.isNoteOnForChannels (0xffff, note)) << "note " << note;
}

TEST_F (TolvoWindowTest, SavedStateComesBackWithTheWindow)
{
    {
        // The inner block ends this object's life before openWindow makes another one on the same
        // path. The file is saved explicitly so that a failed write is reported here and not later
        // as missing values.
        juce::PropertiesFile file (settingsFile, TolvoStandaloneApp::settingsOptions());
        file.setValue ("filterState", savedStateWithSpectrumHidden());
        ASSERT_TRUE (file.save());
    }
    openWindow();

    const auto* processor = window->getAudioProcessor();
    // Each value differs from the default, so a parameter that was not restored shows. For
    // example, the level would read 0 and not -12.
    EXPECT_FLOAT_EQ (parameterValue (window->getAudioProcessor(), "level"), -12.0f);
    EXPECT_FLOAT_EQ (parameterValue (window->getAudioProcessor(), "room"), 0.5f);
    EXPECT_FLOAT_EQ (parameterValue (window->getAudioProcessor(), "a4"), 440.0f);
    EXPECT_FLOAT_EQ (parameterValue (window->getAudioProcessor(), "refLevel"), -20.0f);
    ASSERT_NE (processor, nullptr);

    // The spectrum switch travels in the state: the window opens short, with the item unticked.
    EXPECT_FALSE (spectrumTicked());
    EXPECT_EQ (contentArea(), juce::Rectangle<int> (0, menuBar().getBottom(), 1080, 392));
}

TEST_F (TolvoWindowTest, ResetToDefaultStateForgetsTheSavedStateAndKeepsTheWindow)
{
    {
        juce::PropertiesFile file (settingsFile, TolvoStandaloneApp::settingsOptions());
        file.setValue ("filterState", savedStateWithSpectrumHidden());
        ASSERT_TRUE (file.save());
    }
    openWindow();
    ASSERT_FLOAT_EQ (parameterValue (window->getAudioProcessor(), "level"), -12.0f);
    auto* menuBarBefore = window->getMenuBarComponent();

    // It asks first: keeping the settings changes nothing, only "Reset" resets.
    const auto answer = [] (const juce::String& buttonText)
    {
        auto* box = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
        if (box == nullptr)
            return false;
        for (auto* child : box->getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == buttonText)
            {
                button->triggerClick();
                DisplayEnvironment::pump (50);
                return true;
            }
        return false;
    };
    window->menuItemSelected (TolvoWindow::resetStateItem, 1);
    DisplayEnvironment::pump (20);
    EXPECT_FLOAT_EQ (parameterValue (window->getAudioProcessor(), "level"), -12.0f) << "nothing reset before the answer";
    ASSERT_TRUE (answer ("Keep my settings"));
    EXPECT_FLOAT_EQ (parameterValue (window->getAudioProcessor(), "level"), -12.0f);
    EXPECT_TRUE (settings->containsKey ("filterState"));

    window->menuItemSelected (TolvoWindow::resetStateItem, 1);
    DisplayEnvironment::pump (20);
    ASSERT_TRUE (answer ("Reset"));
    DisplayEnvironment::pump (20);

    EXPECT_FALSE (settings->containsKey ("filterState"));
    EXPECT_FLOAT_EQ (parameterValue (window->getAudioProcessor(), "level"), 0.0f);
    EXPECT_FLOAT_EQ (parameterValue (window->getAudioProcessor(), "a4"), 446.0f);

    // A fresh editor shows the spectrum again; the window keeps its bar and follows the new size.
    ASSERT_NE (window->getEditor(), nullptr);
    EXPECT_TRUE (spectrumTicked());
    EXPECT_EQ (window->getMenuBarComponent(), menuBarBefore);
    EXPECT_TRUE (window->isUsingNativeTitleBar());
    EXPECT_EQ (contentArea(), juce::Rectangle<int> (0, menuBar().getBottom(), 1080, 690));
    EXPECT_EQ (window->getHeight(), menuBar().getHeight() + 690);

    // What the quit sequence stores next is the default state.
    window->pluginHolder->savePluginState();
    juce::MemoryBlock blob;
    ASSERT_TRUE (blob.fromBase64Encoding (settings->getValue ("filterState")));
    const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_FALSE (xml->hasAttribute ("spectrumVisible"));
    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
    {
        if (param->getStringAttribute ("id") == "level")
        {
            EXPECT_DOUBLE_EQ (param->getDoubleAttribute ("value"), 0.0);
        }
    }
}

TEST_F (TolvoWindowTest, UnreadableSettingsFileGivesTheDefaultsAndStaysUntouched)
{
    // Three ways of being unreadable: text that is no XML, XML that breaks off inside an attribute
    // value, and an empty file.
    const char* contents[] = {"this is not a settings file \x01\x02\xff",
                              "<?xml version=\"1.0\"?>\n<PROPERTIES><VALUE name=\"filterState\" val=\"", ""};
    for (const char* text : contents)
    {
        SCOPED_TRACE (text);
        // The extra arguments ask for no UTF-16, no byte order mark and unchanged line endings, so
        // the file holds just this text and can be compared with it later.
        ASSERT_TRUE (settingsFile.replaceWithText (text, false, false, nullptr));
        openWindow();

        ASSERT_NE (window->getEditor(), nullptr);
        EXPECT_FLOAT_EQ (parameterValue (window->getAudioProcessor(), "level"), 0.0f);
        EXPECT_TRUE (spectrumTicked());
        EXPECT_EQ (contentArea(), juce::Rectangle<int> (0, menuBar().getBottom(), 1080, 690));
        // Compared while the window is still open, so it shows that opening alone does not rewrite
        // the user's file, even when nothing in it could be used.
        EXPECT_EQ (settingsFile.loadFileAsString(), juce::String (text));

        // The next round calls openWindow again, which needs both gone, the window first.
        window.reset();
        settings.reset();
    }
}

TEST_F (TolvoWindowTest, ForeignEditorKeepsItsSizeAndTheSpectrumItemDoesNothing)
{
    // Has to be set before the window opens, because the editor is created then.
    AppTestProcessor::openGenericEditor = true;
    openWindow();

    // getEditor is null for an editor of another type, while the processor still has an active
    // one. The rest of the test goes through the processor for that reason.
    ASSERT_EQ (window->getEditor(), nullptr);
    auto* editor = window->getAudioProcessor()->getActiveEditor();
    ASSERT_NE (editor, nullptr);
    const auto editorSize = editor->getBounds().withZeroOrigin();
    // The content takes whatever size the foreign editor has, moved down to begin at the lower
    // edge of the menu bar; 1080 by 690 is not forced on it.
    EXPECT_EQ (contentArea(), editorSize.withY (menuBar().getBottom()));
    EXPECT_TRUE (spectrumTicked());

    const auto before = window->getBounds();
    window->menuItemSelected (TolvoWindow::spectrumItem, 2);
    // Loading a reference also needs the Tolvo editor. Without one the item must do nothing, which
    // the check for zero modal dialogs below confirms.
    window->menuItemSelected (TolvoWindow::loadReferenceItem, 0);
    DisplayEnvironment::pump (20);
    EXPECT_EQ (window->getBounds(), before);
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    EXPECT_TRUE (spectrumTicked());
}

TEST_F (TolvoWindowTest, AboutBoxAudioSettingsAndStateFilesOpenTheirDialogs)
{
    openWindow();

    // The about text's first line names the version as the player reads it.
    const auto about = TolvoStandaloneApp::aboutMessage();
    // The text shows the version as 0.5, shorter than the 0.5.0 the application object reports as
    // its version.
    EXPECT_EQ (about.upToFirstOccurrenceOf ("\n", false, false), "Tolvo version 0.5");
    EXPECT_TRUE (about.fromFirstOccurrenceOf ("\n", false, false)
                     .startsWith ("A solo Tolvo physical model synthesizer"));

    // The state-file items open the holder's choosers, each under its own title. A desktop with a
    // system file dialog shows that one instead, outside the program's windows.
    const bool systemFileDialog = juce::FileChooser::isPlatformDialogAvailable();
    const std::pair<int, const char*> cases[] = {{TolvoWindow::aboutItem, "About Tolvo"},
                                                 {TolvoWindow::audioSettingsItem, "Audio/MIDI Settings"},
                                                 {TolvoWindow::saveStateItem, "Save current state"},
                                                 {TolvoWindow::loadStateItem, "Load a saved state"}};
    for (const auto& [id, title] : cases)
    {
        SCOPED_TRACE (title);
        // A system dialog is not one of the program's modal components, so the count below would
        // stay at 0. Only the two file cases are left out; the about box and the audio settings
        // are checked on each desktop.
        if (systemFileDialog && (id == TolvoWindow::saveStateItem || id == TolvoWindow::loadStateItem))
            continue;
        window->menuItemSelected (id, 0);
        DisplayEnvironment::pump (50);

        auto* modals = juce::ModalComponentManager::getInstance();
        ASSERT_EQ (modals->getNumModalComponents(), 1);
        EXPECT_EQ (modals->getModalComponent (0)->getName(), title);
        EXPECT_TRUE (modals->getModalComponent (0)->isShowing());

        // Cancelling closes a dialog only once the message loop has run. Without the pump the next
        // case would find two modal components in place of one.
        modals->cancelAllModalComponents();
        DisplayEnvironment::pump (50);
        EXPECT_EQ (modals->getNumModalComponents(), 0);
    }
}

namespace
{
// The text of an open message box: its title and the message it shows.
std::pair<juce::String, juce::String> openMessageBox()
{
    // Gives two empty strings unless exactly one modal component is open and it is an alert
    // window. A caller that compares the title then fails with a readable difference, and no null
    // pointer is followed.
    auto* modals = juce::ModalComponentManager::getInstance();
    if (modals->getNumModalComponents() != 1)
        return {};
    auto* box = dynamic_cast<juce::AlertWindow*> (modals->getModalComponent (0));
    if (box == nullptr)
        return {};
    juce::String message;
    // The message is read from the labels among the box's children, joined when there are several.
    for (auto* child : box->getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            message += label->getText();
    return {box->getName(), message};
}

void closeModals()
{
    // Dismissal is asynchronous, so the loop has to run before the next step may count on having
    // no modal component. A box left open would also block input to the main window.
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    DisplayEnvironment::pump (50);
}
} // namespace

// Ctrl+S and Ctrl+O open the state choosers wherever the focus is, here on the on-screen keyboard,
// which takes letter keys for notes.
TEST_F (TolvoWindowTest, ControlKeysOpenTheStateChoosers)
{
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "the system's file dialog opens outside the program's windows";
    openWindow();
    ASSERT_NE (window->getEditor(), nullptr);
    juce::Component* keyboard = nullptr;
    // Searches the editor's direct children by type, since the test has no accessor for the
    // on-screen keyboard.
    for (auto* child : window->getEditor()->getChildren())
        if (dynamic_cast<juce::MidiKeyboardComponent*> (child) != nullptr)
            keyboard = child;
    ASSERT_NE (keyboard, nullptr);
    // A component can take the keyboard focus only in a window that is active, so the window comes
    // to the front first and the loop runs before the focus is asked for. The assertion below
    // confirms that it arrived; without focus there the test would prove nothing.
    window->toFront (true);
    DisplayEnvironment::pump (100);
    keyboard->grabKeyboardFocus();
    DisplayEnvironment::pump (50);
    ASSERT_TRUE (keyboard->hasKeyboardFocus (false));

    const std::pair<juce::juce_wchar, const char*> cases[] = {{'s', "Save current state"}, {'o', "Load a saved state"}};
    for (const auto& [key, title] : cases)
    {
        SCOPED_TRACE (title);
        // The key enters through the window's peer, as one from the system does. It is offered to
        // the focused keyboard first and then to its parents, so the shortcut works only if the
        // keyboard lets it pass.
        ASSERT_TRUE (window->getPeer()->handleKeyPress (juce::KeyPress (key, juce::ModifierKeys::ctrlModifier, 0)));
        DisplayEnvironment::pump (50);
        auto* modals = juce::ModalComponentManager::getInstance();
        ASSERT_EQ (modals->getNumModalComponents(), 1);
        EXPECT_EQ (modals->getModalComponent (0)->getName(), title);
        closeModals();
    }

    // A bare letter is a note of the keyboard, never a command.
    window->getPeer()->handleKeyPress (juce::KeyPress ('s', {}, 's'));
    DisplayEnvironment::pump (50);
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
}

// A file that is not a Tolvo state is refused with a message box that says why, changes nothing and
// is not remembered; a real state loads quietly and becomes the chooser's next starting point.
TEST_F (TolvoWindowTest, LoadingSomethingThatIsNotAStateSaysSo)
{
    openWindow();
    const auto lastFile = [this] { return settings->getValue ("lastStateFile"); };
    // A marker value: after each refused file it has to be unchanged, and after the good one it
    // has to be replaced.
    settings->setValue ("lastStateFile", "/earlier/state");

    // Wraps XML in the framework's binary state format. A file made this way passes as a blob, so
    // the refusal has to come from what the XML says and not from the wrapping.
    const auto blobFile = [this] (const char* name, const juce::String& xmlText)
    {
        juce::MemoryBlock blob;
        if (auto xml = juce::parseXML (xmlText))
            juce::AudioProcessor::copyXmlToBinary (*xml, blob);
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE (file.replaceWithData (blob.getData(), blob.getSize()));
        return file;
    };
    const auto text = folder.getChildFile ("notes.txt");
    ASSERT_TRUE (text.replaceWithText ("level = -20 dB, room 0.5"));

    // Each case fails at a different point: no blob at all, a blob with the wrong root element,
    // the right root with an unreadable attribute value, and a folder in place of a file.
    const struct
    {
        juce::File file;
        const char* reason;
    } cases[] = {
        {text, "notes.txt is not a Tolvo state: not a state blob"},
        {blobFile ("other.state", "<Other><PARAM id=\"level\" value=\"-20\"/></Other>"), "its root element is <Other>"},
        {blobFile ("damaged.state", "<Tolvo modWheel=\"7\"><PARAM id=\"level\" value=\"-20\"/></Tolvo>"),
         "a value this version does not read"},
        {folder, "not a regular file"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName());
        EXPECT_FALSE (window->loadStateFile (c.file));
        DisplayEnvironment::pump (50);
        const auto [title, message] = openMessageBox();
        EXPECT_EQ (title, "Not a Tolvo state");
        EXPECT_TRUE (message.contains (c.reason)) << message;
        // The three refused files all mention a level of -20, so a load that applied part of a
        // file before refusing it would show here as something other than 0.
        EXPECT_FLOAT_EQ (parameterValue (window->getAudioProcessor(), "level"), 0.0f);
        EXPECT_EQ (lastFile(), "/earlier/state");
        closeModals();
    }

    const auto good = blobFile ("good.state", "<Tolvo><PARAM id=\"level\" value=\"-20\"/></Tolvo>");
    EXPECT_TRUE (window->loadStateFile (good));
    DisplayEnvironment::pump (50);
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    EXPECT_FLOAT_EQ (parameterValue (window->getAudioProcessor(), "level"), -20.0f);
    EXPECT_EQ (lastFile(), good.getFullPathName());
}

// File > "Save current state..." and "Export profile..." on a full disk (the file-size limit stands in
// for it): the earlier file stays byte for byte, a message box says what failed, and nothing is left
// beside it; with room, the state saved loads again.
TEST_F (TolvoWindowTest, SavingOnAFullDiskKeepsTheEarlierFile)
{
    openWindow();
    auto* processor = dynamic_cast<TolvoProcessor*> (window->getAudioProcessor());
    ASSERT_NE (processor, nullptr);
    ASSERT_TRUE (window->importProfileFile ([this]
    {
        const auto list = [] (int count) { return juce::String::repeatedString ("2.5 ", count - 1) + "2.5"; };
        const auto file = folder.getChildFile ("good.tolvoprofile");
        EXPECT_TRUE (file.replaceWithText ("<PROFILE version=\"1\" name=\"reed\" envelope=\"" + list (22) +
                                           "\" dynamicsSlope=\"" + list (22) + "\" lowHarmonics=\"" + list (6) +
                                           "\" noise=\"" + list (17) + "\"/>"));
        return file;
    }()));
    DisplayEnvironment::pump (50);

    const struct
    {
        const char* what;
        juce::File file;
        std::function<bool (const juce::File&)> save;
        const char* title;
    } cases[] = {
        {"state", folder.getChildFile ("earlier.state"), [this] (const juce::File& f) { return window->saveStateFile (f); },
         "Error whilst saving"},
        {"profile", folder.getChildFile ("earlier.tolvoprofile"),
         [this] (const juce::File& f) { return window->exportProfileTo (f); }, "Profile not exported"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const juce::String earlier = juce::String::repeatedString ("an earlier save ", 50); // 800 bytes
        ASSERT_TRUE (c.file.replaceWithText (earlier));
        const int filesBefore = folder.getNumberOfChildFiles (juce::File::findFiles);
        {
            FileSizeLimit full (100);
            if (!full.active)
                GTEST_SKIP() << "no file-size limit on this system";
            EXPECT_FALSE (c.save (c.file));
        }
        EXPECT_EQ (c.file.loadFileAsString(), earlier);
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), filesBefore);
        DisplayEnvironment::pump (50);
        const auto [title, message] = openMessageBox();
        EXPECT_EQ (title, c.title);
        EXPECT_TRUE (message.contains (c.file.getFullPathName())) << message;
        EXPECT_TRUE (message.contains ("larger than the system allows")) << message;
        closeModals();
    }

    const auto setLevel = [processor] (float dB)
    {
        auto* level = processor->parameters.getParameter ("level");
        level->setValueNotifyingHost (level->convertTo0to1 (dB));
    };
    setLevel (-12.0f);
    const auto state = folder.getChildFile ("earlier.state");
    ASSERT_TRUE (window->saveStateFile (state));
    setLevel (0.0f);
    ASSERT_TRUE (window->loadStateFile (state));
    EXPECT_FLOAT_EQ (parameterValue (processor, "level"), -12.0f);
}

// File > "Import profile...": a file that is not a profile is refused in a message box that says why and
// changes nothing; a profile imports, enables "Export profile..." and "Clear profile", exports to a file that
// imports again, and "Clear profile" takes it away.
TEST_F (TolvoWindowTest, ProfilesImportExportAndClearFromTheMenus)
{
    openWindow();
    auto* processor = dynamic_cast<TolvoProcessor*> (window->getAudioProcessor());
    ASSERT_NE (processor, nullptr);

    const auto write = [this] (const char* name, const juce::String& text)
    {
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE (file.replaceWithText (text));
        return file;
    };
    const auto list = [] (int count) { return juce::String::repeatedString ("2.5 ", count - 1) + "2.5"; };
    const auto profileText = [&list] (const juce::String& noise)
    {
        return "<PROFILE version=\"1\" name=\"reed\" envelope=\"" + list (22) + "\" dynamicsSlope=\"" + list (22) +
               "\" lowHarmonics=\"" + list (6) + "\" noise=\"" + noise + "\"/>";
    };
    const struct
    {
        juce::File file;
        const char* reason;
    } cases[] = {
        {write ("short.tolvoprofile", profileText (list (16))), "its noise list has 16 numbers, not 17"},
        {write ("loud.tolvoprofile", profileText (list (16) + " 1e30")), "number 17 of its noise list"},
        {write ("notes.tolvoprofile", "noise +3 dB"), "notes.tolvoprofile is not a tone profile"},
        {folder, "not a regular file"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName());
        EXPECT_FALSE (window->importProfileFile (c.file));
        DisplayEnvironment::pump (50);
        const auto [title, message] = openMessageBox();
        EXPECT_EQ (title, "Not a tone profile");
        EXPECT_TRUE (message.contains (c.reason)) << message;
        EXPECT_FALSE (processor->toneProfile().has_value());
        closeModals();
    }

    ASSERT_TRUE (window->importProfileFile (write ("good.tolvoprofile", profileText (list (17)))));
    DisplayEnvironment::pump (50);
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    ASSERT_TRUE (processor->toneProfile().has_value());
    EXPECT_EQ (processor->toneProfile()->name, "reed");
    expectMenu (linesOf (window->getMenuForIndex (4, "Tools")), expectedMenus (false, true, true)[4]);

    const auto imported = *processor->toneProfile();
    ASSERT_TRUE (window->exportProfileTo (folder.getChildFile ("again")));
    window->menuItemSelected (TolvoWindow::clearProfileItem, 3);
    EXPECT_FALSE (processor->toneProfile().has_value());
    ASSERT_TRUE (window->importProfileFile (folder.getChildFile ("again.tolvoprofile")));
    EXPECT_EQ (*processor->toneProfile(), imported);
}

TEST_F (TolvoWindowTest, TuningSubmenuLoadsScalesAndMapsAndTheHeaderNamesThem)
{
    openWindow();
    auto* processor = dynamic_cast<TolvoProcessor*> (window->getAudioProcessor());
    ASSERT_NE (processor, nullptr);
    const auto write = [this] (const char* name, const juce::String& text)
    {
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE (file.replaceWithText (text));
        return file;
    };
    const auto tuningMenu = [this]
    {
        const auto tools = window->getMenuForIndex (4, "Tools");
        for (juce::PopupMenu::MenuItemIterator items (tools); items.next();)
            if (items.getItem().text == "Tuning" && items.getItem().subMenu != nullptr)
                return linesOf (*items.getItem().subMenu);
        return Menu{};
    };
    const auto ticks = [&tuningMenu]
    {
        std::vector<std::pair<int, bool>> ticked;
        for (const auto& line : tuningMenu())
            ticked.emplace_back (line.id, line.ticked);
        return ticked;
    };
    using Ticks = std::vector<std::pair<int, bool>>;
    EXPECT_EQ (ticks(), (Ticks{{41, false}, {42, false}, {43, true}, {0, false}, {44, false}}));

    // Refused files say why and change nothing.
    const struct
    {
        juce::File file;
        bool isScale;
        const char* reason;
    } refused[] = {
        {write ("lying.scl", "x\n3\n100.0\n"), true, "it says 3 degrees but holds 1"},
        {folder, true, "not a regular file"},
        {write ("cut.kbm", "12\n0\n127\n"), false, "it ends before its middle note line"},
    };
    for (const auto& c : refused)
    {
        SCOPED_TRACE (c.file.getFileName());
        EXPECT_FALSE (window->loadTuningFile (c.file, c.isScale));
        DisplayEnvironment::pump (50);
        const auto [title, message] = openMessageBox();
        EXPECT_EQ (title, c.isScale ? "Not a scale" : "Not a keyboard map");
        EXPECT_TRUE (message.contains (c.reason)) << message;
        EXPECT_TRUE (processor->tuning().isEqualTemperament());
        closeModals();
    }

    ASSERT_TRUE (window->loadTuningFile (write ("five.scl", "Five equal steps\n5\n240.0\n480.0\n720.0\n960.0\n2/1\n"), true));
    ASSERT_TRUE (window->loadTuningFile (write ("linear.kbm", "0\n0\n127\n60\n69\n432.0\n0\n"), false));
    EXPECT_EQ (processor->tuning().name, "Five equal steps");
    EXPECT_TRUE (processor->tuning().keyboardMapText.isNotEmpty());
    EXPECT_EQ (ticks(), (Ticks{{41, false}, {42, false}, {43, false}, {0, false}, {44, false}}));
    DisplayEnvironment::pump (200);
    auto* editor = window->getEditor();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->tuningText(), "Tuning: Five equal steps");

    window->menuItemSelected (TolvoWindow::followTuningMessagesItem, 3);
    EXPECT_TRUE (processor->followTuningMessages.load());
    EXPECT_EQ (ticks(), (Ticks{{41, false}, {42, false}, {43, false}, {0, false}, {44, true}}));
    window->menuItemSelected (TolvoWindow::equalTemperamentItem, 3);
    EXPECT_TRUE (processor->tuning().isEqualTemperament());
    EXPECT_EQ (ticks(), (Ticks{{41, false}, {42, false}, {43, true}, {0, false}, {44, true}}));
}

TEST_F (TolvoWindowTest, MidiInputSubmenuSwitchesToMpeAndBack)
{
    openWindow();
    auto* processor = dynamic_cast<TolvoProcessor*> (window->getAudioProcessor());
    ASSERT_NE (processor, nullptr);
    const auto inputMenu = [this]
    {
        const auto tools = window->getMenuForIndex (4, "Tools");
        for (juce::PopupMenu::MenuItemIterator items (tools); items.next();)
            if (items.getItem().text == "MIDI input" && items.getItem().subMenu != nullptr)
                return linesOf (*items.getItem().subMenu);
        return Menu{};
    };
    expectMenu (inputMenu(), {{45, "Standard", true}, {46, "MPE", false}});
    window->menuItemSelected (TolvoWindow::mpeInputItem, 3);
    EXPECT_TRUE (processor->mpeInput.load());
    expectMenu (inputMenu(), {{45, "Standard", false}, {46, "MPE", true}});
    window->menuItemSelected (TolvoWindow::standardInputItem, 3);
    EXPECT_FALSE (processor->mpeInput.load());
}

TEST_F (TolvoWindowTest, MidiControllersListShowsWhatIsLearned)
{
    openWindow();
    auto* processor = dynamic_cast<TolvoProcessor*> (window->getAudioProcessor());
    ASSERT_NE (processor, nullptr);
    auto mappings = PlayerSettings::noControllers();
    EXPECT_TRUE (TolvoWindow::controllerListText (mappings).startsWith ("No controller is learned."));
    mappings[(size_t) LearnTarget::trillSpeed] = 74;
    mappings[(size_t) LearnTarget::attack] = 2;
    EXPECT_EQ (TolvoWindow::controllerListText (mappings), "CC 74: Trill speed\nCC 2: Type (no longer blows)");

    processor->midiLearn.setMappings (mappings);
    window->menuItemSelected (TolvoWindow::midiControllersItem, 3);
    DisplayEnvironment::pump (50);
    const auto [title, message] = openMessageBox();
    EXPECT_EQ (title, "MIDI controllers");
    EXPECT_TRUE (message.contains ("CC 74: Trill speed")) << message;
    closeModals();
}

// Without an audio output (this test's machine has no sound card and no JACK server) the window says
// so in one line beside the menus, instead of playing into nothing; with an output the line is gone.
TEST_F (TolvoWindowTest, AMissingAudioOutputIsSaidBesideTheMenus)
{
    openWindow();
    // Asks the device manager what this machine has, so the test holds with and without a sound
    // output: the notice must show exactly when there is no device.
    const bool noOutput = window->getDeviceManager().getCurrentAudioDevice() == nullptr;
    const auto& notice = window->statusLine();
    EXPECT_EQ (notice.isShowing(), noOutput);
    if (!noOutput)
        return;
    EXPECT_TRUE (notice.getText().startsWith ("No audio output"));
    const auto bar = window->getMenuBarComponent()->getBounds();
    EXPECT_TRUE (bar.contains (notice.getBounds())) << "within the menu bar's strip";
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0) << "no box to dismiss";
}

// File > "Record to file...": the line beside the menus shows the recording and its file, choosing the
// item again stops it and leaves a WAV file; a folder that cannot be written is said in a message box.
TEST_F (TolvoWindowTest, RecordToFileStartsShowsAndStops)
{
    openWindow();
    const auto take = folder.getChildFile ("take");
    ASSERT_TRUE (window->startRecordingTo (take));
    DisplayEnvironment::pump (300);
    EXPECT_TRUE (window->statusLine().isShowing());
    EXPECT_TRUE (window->statusLine().getText().startsWith ("Recording 0:00 to take.wav"))
        << window->statusLine().getText();
    const auto recordLine = [this]
    {
        for (const auto& line : linesOf (window->getMenuForIndex (0, "File")))
            if (line.id == TolvoWindow::recordItem)
                return line;
        return MenuLine{};
    };
    EXPECT_TRUE (recordLine().ticked) << "the item is ticked";

    window->menuItemSelected (TolvoWindow::recordItem, 0);
    DisplayEnvironment::pump (50);
    EXPECT_FALSE (window->statusLine().getText().startsWith ("Recording"));
    EXPECT_FALSE (recordLine().ticked);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (folder.getChildFile ("take.wav").createInputStream().release(), true));
    ASSERT_NE (reader, nullptr) << "the take is a WAV file";
    EXPECT_EQ (reader->numChannels, 2u);
    // Where it saved and how long the take is, as long as the file says.
    const auto [savedTitle, savedMessage] = openMessageBox();
    EXPECT_EQ (savedTitle, "Recording saved");
    EXPECT_TRUE (savedMessage.contains (folder.getChildFile ("take.wav").getFullPathName())) << savedMessage;
    EXPECT_TRUE (savedMessage.contains (formatTime ((double) reader->lengthInSamples / reader->sampleRate)))
        << savedMessage;
    closeModals();

    EXPECT_FALSE (window->startRecordingTo (folder.getChildFile ("missing/folder/take.wav")));
    DisplayEnvironment::pump (50);
    const auto [title, message] = openMessageBox();
    EXPECT_EQ (title, "Recording not started");
    EXPECT_TRUE (message.contains ("missing/folder/take.wav")) << message;
    closeModals();
}

namespace
{
// Four tones a fifth and a third apart, each 0.6 s with a pause after it, over four seconds and again.
bool writeFourTones (const juce::File& file, double seconds = 4.0)
{
    return recordings::write (file, recordings::Format::wav, 48000.0, 1, seconds,
                              [] (int, int i)
                              {
                                  // Here t is the time in seconds and within the position inside
                                  // the current second. At t = 5.2 the index is 5 % 4 = 1, so 440
                                  // Hz sounds, 0.2 s into its tone.
                                  const double t = i / 48000.0, within = std::fmod (t, 1.0);
                                  const double hz[] = {293.66, 440.0, 369.99, 329.63};
                                  // Ramps of 10 ms at both ends keep the tones free of clicks: 5
                                  // ms after the start and 5 ms before the end the factor is 0.5,
                                  // in between it is 1. Past 0.6 s it would turn negative, but the
                                  // sample is then set to 0 anyway.
                                  const double fade = std::min ({1.0, within / 0.01, (0.6 - within) / 0.01});
                                  return within < 0.6 ? (float) (0.4 * fade * std::sin (2.0 * juce::MathConstants<double>::pi * hz[(int) t % 4] * t))
                                                      : 0.0f;
                              });
}
} // namespace

// Tools > "Match report...": offered once a recording is loaded; it runs the match of the recording's
// A-B segment behind its progress window and ends with the report written, or with the one-line reason
// a recording without notes gets.
TEST_F (TolvoWindowTest, MatchReportRunsForTheLoadedRecording)
{
    openWindow();
    auto* processor = dynamic_cast<TolvoProcessor*> (window->getAudioProcessor());
    ASSERT_NE (processor, nullptr);
    const auto matchItem = [this]
    {
        for (const auto& line : linesOf (window->getMenuForIndex (4, "Tools")))
            if (line.id == TolvoWindow::matchReportItem)
                return line;
        ADD_FAILURE() << "no Match report item in the Tools menu";
        return MenuLine{};
    };
    EXPECT_EQ (matchItem().text, "Match report\xe2\x80\xa6");
    EXPECT_TRUE (matchItem().enabled) << "the plain application asks for the recording";
    EXPECT_FALSE (window->startMatchReport (folder));

    const auto melody = folder.getChildFile ("tones.wav");
    ASSERT_TRUE (writeFourTones (melody));
    const auto silence = folder.getChildFile ("silence.wav");
    ASSERT_TRUE (recordings::write (silence, recordings::Format::wav, 48000.0, 1, 2.0, [] (int, int) { return 0.0f; }));

    const auto runMatch = [&] (const juce::File& recording, double a, double b)
    {
        EXPECT_TRUE (processor->loadReference (recording));
        processor->loopStart = a;
        processor->loopEnd = b;
        EXPECT_TRUE (matchItem().enabled);
        const auto output = folder.getChildFile (recording.getFileNameWithoutExtension());
        EXPECT_TRUE (output.createDirectory());
        std::optional<std::optional<MatchOutcome>> ended;
        EXPECT_TRUE (window->startMatchReport (output, [&] (const auto& outcome) { ended = outcome; }));
        for (int wait = 0; wait < 1200 && !ended.has_value(); ++wait)
            DisplayEnvironment::pump (100);
        EXPECT_TRUE (ended.has_value() && ended->has_value()) << "the match ended, not cancelled";
        return ended.has_value() && ended->has_value() ? **ended : MatchOutcome{"did not end", {}, {}};
    };

    const auto report = runMatch (melody, 1.0, 3.0);
    EXPECT_EQ (report.error, "");
    EXPECT_TRUE (report.reportPage.existsAsFile());
    EXPECT_EQ (report.reportPage.getFileName(), "report.html");

    const auto refused = runMatch (silence, 0.0, 0.0); // B not after A: the whole recording
    EXPECT_NE (refused.error, "");
    EXPECT_EQ (refused.error.find ('\n'), std::string::npos) << "one line";
}

namespace
{
// The complete state as bytes. Comparing two of these catches a change in anything the state
// holds, without the tests having to list it.
juce::MemoryBlock stateOf (juce::AudioProcessor& processor)
{
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    return blob;
}

// The one modal alert window, if that is what is showing.
juce::AlertWindow* openAlert()
{
    auto* modals = juce::ModalComponentManager::getInstance();
    return modals->getNumModalComponents() == 1 ? dynamic_cast<juce::AlertWindow*> (modals->getModalComponent (0))
                                                : nullptr;
}

// Clicks the open alert window's button with this text, as a person would; false when there is none.
bool clickAlertButton (const juce::String& text)
{
    if (auto* box = openAlert())
        for (auto* child : box->getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == text)
            {
                // The click is delivered later through the message loop, hence the pump. By then
                // the box and its children may be gone, so the function returns at once and does
                // not continue the loop over them.
                button->triggerClick();
                DisplayEnvironment::pump (50);
                return true;
            }
    return false;
}

// A missing item is recorded as a failure of its own. Otherwise a test that expects an item not to
// be ticked would pass with the default row.
MenuLine lineOf (const juce::PopupMenu& menu, int id)
{
    for (const auto& line : linesOf (menu))
        if (line.id == id)
            return line;
    ADD_FAILURE() << "no item " << id;
    return MenuLine{};
}
} // namespace

// Tools > "Fit to recording...": offered once a recording is loaded, it fits the instrument to the A-B
// segment behind its progress window and changes nothing until the player applies the result. Keeping
// the current sound changes nothing; applying sets the fitted profile and its settings, which survive
// the state; Edit > "Undo" brings back exactly the state from before, previous profile included, and
// "Redo" the fitted one.
TEST_F (TolvoWindowTest, FitToRecordingAppliesOnlyWhenChosenAndUndoBringsTheSoundBack)
{
    openWindow();
    auto* processor = dynamic_cast<TolvoProcessor*> (window->getAudioProcessor());
    ASSERT_NE (processor, nullptr);
    const auto tools = [this] { return window->getMenuForIndex (4, "Tools"); };
    const auto edit = [this] { return window->getMenuForIndex (1, "Edit"); };
    EXPECT_TRUE (lineOf (tools(), TolvoWindow::fitItem).enabled) << "the plain application asks for the recording";
    EXPECT_FALSE (window->startFit());
    EXPECT_FALSE (lineOf (edit(), TolvoWindow::undoItem).enabled) << "nothing to undo yet";

    const auto melody = folder.getChildFile ("tones.wav");
    ASSERT_TRUE (writeFourTones (melody));
    ASSERT_TRUE (processor->loadReference (melody));
    processor->loopStart = 0.5;
    processor->loopEnd = 3.8;
    EXPECT_TRUE (lineOf (tools(), TolvoWindow::fitItem).enabled);
    const auto request = FitTask::requestFor (*processor);
    ASSERT_TRUE (request.has_value());
    EXPECT_EQ (request->recording, melody);
    EXPECT_DOUBLE_EQ (request->fromSeconds, 0.5) << "the A-B segment, as the match report reads it";
    EXPECT_DOUBLE_EQ (request->toSeconds, 3.8);

    // A sound of the player's own before the fit: an earlier profile, a controller's wind set-up.
    ToneProfile earlier;
    earlier.name = "earlier";
    earlier.noiseOffsetDb.fill (-3.0f);
    earlier.fitted.a4Hz = 441.0f;
    earlier.fitted.vibratoAmount = 0.5f;
    ASSERT_TRUE (processor->setToneProfile (earlier));
    processor->setWindSettings (windSetups[0].settings);
    processor->vibratoSpeed = 1.3f;
    const auto before = stateOf (*processor);

    std::optional<std::optional<fit::FitOutcome>> ended;
    ASSERT_TRUE (window->startFit ([&] (const auto& outcome) { ended = outcome; }));
    EXPECT_FALSE (window->startFit ([] (const auto&) {})) << "one fit at a time";
    EXPECT_NE (openAlert(), nullptr) << "the progress window";
    for (int wait = 0; wait < 1800 && !ended.has_value(); ++wait)
        DisplayEnvironment::pump (100);
    ASSERT_TRUE (ended.has_value() && ended->has_value()) << "the fit ended, not cancelled";
    const auto outcome = **ended;
    ASSERT_EQ (outcome.error, "");
    EXPECT_EQ (outcome.tone.name, "tones");
    ASSERT_TRUE (outcome.tone.fitted.modWheelScale.has_value() && outcome.tone.fitted.a4Hz.has_value());
    EXPECT_TRUE (stateOf (*processor) == before) << "nothing changes until the player applies";

    const auto showAndChoose = [&] (const char* button)
    {
        FitTask::showOutcome (outcome, [this] (const fit::FitOutcome& fitted) { window->applyFit (fitted); });
        DisplayEnvironment::pump (50);
        const auto [title, message] = openMessageBox();
        EXPECT_EQ (title, "Fit to recording");
        for (const char* figure : {"Tone distance", "Relative spectral error", "Pitch median", "Pitch 95 %", "Loudness",
                                   "Level-matched spectral error", "Notes heard / played"})
            EXPECT_TRUE (message.contains (figure)) << message;
        // The menu's fit holds the take's last quarter out and shows its figures there too.
        EXPECT_TRUE (message.contains ("which the fit did not hear")) << message;
        EXPECT_TRUE (clickAlertButton (button)) << button;
        EXPECT_EQ (openAlert(), nullptr);
    };
    showAndChoose (FitTask::keepButtonText);
    EXPECT_TRUE (stateOf (*processor) == before) << "keeping the sound changes nothing";
    EXPECT_FALSE (lineOf (edit(), TolvoWindow::undoItem).enabled);

    showAndChoose (FitTask::applyButtonText);
    ASSERT_TRUE (processor->toneProfile().has_value());
    EXPECT_EQ (*processor->toneProfile(), outcome.tone);
    EXPECT_NEAR (processor->parameters.getRawParameterValue ("a4")->load(), *outcome.tone.fitted.a4Hz, 1.0e-3f);
    auto fittedWind = windSetups[0].settings;
    fittedWind.response.ceiling = *outcome.tone.fitted.modWheelScale;
    EXPECT_EQ (processor->windSettings(), fittedWind) << "the ceiling moves, the controller's window stays";
    EXPECT_FLOAT_EQ (processor->vibratoAmount.load(), outcome.settings.vibratoAmount);
    EXPECT_FLOAT_EQ (processor->vibratoSpeed.load(), outcome.settings.vibratoSpeed);
    EXPECT_TRUE (lineOf (edit(), TolvoWindow::undoItem).enabled);

    // The applied fit is kept in the state, as a restart restores it.
    const auto applied = stateOf (*processor);
    TolvoProcessor restarted;
    restarted.setStateInformation (applied.getData(), (int) applied.getSize());
    ASSERT_TRUE (restarted.toneProfile().has_value());
    EXPECT_EQ (*restarted.toneProfile(), outcome.tone);
    EXPECT_EQ (restarted.windSettings(), fittedWind);
    EXPECT_TRUE (stateOf (restarted) == applied);

    window->menuItemSelected (TolvoWindow::undoItem, 1);
    EXPECT_TRUE (stateOf (*processor) == before) << "the state from before the fit, exactly";
    ASSERT_TRUE (processor->toneProfile().has_value());
    EXPECT_EQ (*processor->toneProfile(), earlier);
    EXPECT_FALSE (lineOf (edit(), TolvoWindow::undoItem).enabled) << "the fit was the only step";
    ASSERT_TRUE (lineOf (edit(), TolvoWindow::redoItem).enabled);
    window->menuItemSelected (TolvoWindow::redoItem, 1);
    EXPECT_TRUE (stateOf (*processor) == applied) << "the fitted state again, exactly";
    window->menuItemSelected (TolvoWindow::undoItem, 1);
    EXPECT_TRUE (stateOf (*processor) == before);
}

// Each gesture on a knob, a slider or a keyswitch button is one step of Edit's one history: "Undo" gives
// back the state from before it byte for byte, however many moves a drag made, and "Redo" the state
// after it; the keys do the same wherever the focus is, here on the on-screen keyboard.
TEST_F (TolvoWindowTest, UndoAndRedoTakeEachGestureBackAndAgain)
{
    openWindow();
    auto* processor = dynamic_cast<TolvoProcessor*> (window->getAudioProcessor());
    ASSERT_NE (processor, nullptr);
    ASSERT_NE (window->getEditor(), nullptr);
    TolvoEditorProbe probe (*window->getEditor());
    window->toFront (true);
    DisplayEnvironment::pump (100);
    const auto edit = [this] { return window->getMenuForIndex (1, "Edit"); };

    auto* peer = window->getPeer();
    ASSERT_NE (peer, nullptr);
    juce::int64 clock = juce::Time::currentTimeMillis();
    const auto mouse = [&] (juce::Component& target, juce::Point<int> offset, juce::ModifierKeys buttons)
    {
        const auto grip = target.getLocalBounds().getCentre().withY (target.getHeight() / 3) + offset;
        clock += 400;
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse,
                                window->getLocalPoint (&target, grip).toFloat(), buttons,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                clock);
    };
    const auto drag = [&] (const char* name)
    {
        auto& control = probe.component (name);
        mouse (control, {}, juce::ModifierKeys::leftButtonModifier);
        for (int step = 1; step <= 4; ++step)
            mouse (control, {12 * step, -12 * step}, juce::ModifierKeys::leftButtonModifier);
        mouse (control, {48, -48}, juce::ModifierKeys());
    };
    const auto click = [&] (const char* name)
    {
        auto& control = probe.component (name);
        mouse (control, {}, juce::ModifierKeys::leftButtonModifier);
        mouse (control, {}, juce::ModifierKeys());
    };

    struct Case
    {
        const char* control;
        bool dragged; // else clicked
    };
    const Case cases[] = {{"Reverb", true},   {"Tune A4", true},  {"Vibrato amount", true}, {"Mod wheel (CC1)", true},
                          {"Short", false},   {"Fast", false},    {"Off", false},  {"Trill +1", false},
                          {"Trill +1", false}}; // a lit trill button turns the trill off
    const auto start = stateOf (*processor);
    juce::MemoryBlock lastBefore, lastAfter;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.control);
        lastBefore = stateOf (*processor);
        if (c.dragged)
            drag (c.control);
        else
            click (c.control);
        lastAfter = stateOf (*processor);
        ASSERT_FALSE (lastAfter == lastBefore) << "the gesture changed the state";
        ASSERT_TRUE (lineOf (edit(), TolvoWindow::undoItem).enabled);
        EXPECT_FALSE (lineOf (edit(), TolvoWindow::redoItem).enabled);

        window->menuItemSelected (TolvoWindow::undoItem, 1);
        EXPECT_TRUE (stateOf (*processor) == lastBefore) << "one step took the whole gesture back";
        ASSERT_TRUE (lineOf (edit(), TolvoWindow::redoItem).enabled);
        window->menuItemSelected (TolvoWindow::redoItem, 1);
        EXPECT_TRUE (stateOf (*processor) == lastAfter);
        probe.tick(); // the controls follow the processor before the next gesture
    }

    auto* keyboard = &probe.component ("keyboard");
    window->toFront (true);
    DisplayEnvironment::pump (100);
    keyboard->grabKeyboardFocus();
    DisplayEnvironment::pump (50);
    ASSERT_TRUE (keyboard->hasKeyboardFocus (false));
    const auto press = [peer] (juce::juce_wchar key, int modifiers)
    { return peer->handleKeyPress (juce::KeyPress (key, juce::ModifierKeys::ctrlModifier | modifiers, 0)); };
    ASSERT_TRUE (press ('z', 0));
    EXPECT_TRUE (stateOf (*processor) == lastBefore) << "Ctrl+Z";
    ASSERT_TRUE (press ('z', juce::ModifierKeys::shiftModifier));
    EXPECT_TRUE (stateOf (*processor) == lastAfter) << "Ctrl+Shift+Z";
    ASSERT_TRUE (press ('z', 0));
    ASSERT_TRUE (press ('y', 0));
    EXPECT_TRUE (stateOf (*processor) == lastAfter) << "Ctrl+Y";

    // Knobs, sliders and keyswitches share the one history, one step for each gesture.
    for (size_t step = 0; step < std::size (cases); ++step)
        window->menuItemSelected (TolvoWindow::undoItem, 1);
    EXPECT_TRUE (stateOf (*processor) == start);
    EXPECT_FALSE (lineOf (edit(), TolvoWindow::undoItem).enabled);
}

// From the menu: a recording the fit cannot use ends in a message box with the one-line reason; Cancel
// on the progress window stops a running fit within a second and shows nothing.
TEST_F (TolvoWindowTest, FitToRecordingSaysWhyItFailsAndCancelStopsIt)
{
    openWindow();
    auto* processor = dynamic_cast<TolvoProcessor*> (window->getAudioProcessor());
    ASSERT_NE (processor, nullptr);

    const auto silence = folder.getChildFile ("silence.wav");
    ASSERT_TRUE (recordings::write (silence, recordings::Format::wav, 48000.0, 1, 2.0, [] (int, int) { return 0.0f; }));
    ASSERT_TRUE (processor->loadReference (silence));
    ASSERT_TRUE (window->startFit()); // the loaded recording, as the development build fits it
    ASSERT_NE (window->fitTask(), nullptr);
    for (int wait = 0; wait < 600 && window->fitTask()->isThreadRunning(); ++wait)
        DisplayEnvironment::pump (100);
    DisplayEnvironment::pump (300);
    const auto [title, message] = openMessageBox();
    EXPECT_EQ (title, "Fit to recording");
    EXPECT_TRUE (message.contains ("The fit did not finish: ")) << message;
    EXPECT_FALSE (message.containsChar ('\n')) << "one line";
    closeModals();

    // Half a minute of the tones keeps the fit busy for many seconds; a second in, it is listening to
    // the take or rendering the instrument.
    const auto melody = folder.getChildFile ("tones.wav");
    ASSERT_TRUE (writeFourTones (melody, 30.0));
    ASSERT_TRUE (processor->loadReference (melody));
    const auto loaded = stateOf (*processor);
    ASSERT_TRUE (window->startFit()); // the loaded recording, as the development build fits it
    DisplayEnvironment::pump (1000);
    ASSERT_TRUE (window->fitTask()->isThreadRunning());
    const auto pressed = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (clickAlertButton ("Cancel"));
    while (window->fitTask()->isThreadRunning() && juce::Time::getMillisecondCounterHiRes() - pressed < 30000.0)
        DisplayEnvironment::pump (5);
    const double stoppedMs = juce::Time::getMillisecondCounterHiRes() - pressed;
    RecordProperty ("cancelToThreadEndMs", (int) stoppedMs);
    std::cout << "Cancel to the fit thread's end: " << (int) stoppedMs << " ms\n";
    EXPECT_FALSE (window->fitTask()->isThreadRunning());
    EXPECT_LT (stoppedMs, 10000.0) << "hang guard only";
    DisplayEnvironment::pump (300);
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0) << "a cancel shows nothing";
    EXPECT_TRUE (stateOf (*processor) == loaded);
    EXPECT_FALSE (window->undoHistory().canUndo());
}

namespace
{
// The file dialog open now, its browser and the named button in it.
juce::FileChooserDialogBox* openFileDialog()
{
    return dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent());
}

template <typename Part> Part* findPart (juce::Component& parent, const juce::String& text = {})
{
    for (auto* child : parent.getChildren())
    {
        if (auto* part = dynamic_cast<Part*> (child))
        {
            if constexpr (std::is_same_v<Part, juce::TextButton>)
            {
                if (part->getButtonText() == text)
                    return part;
            }
            else
                return part;
        }
        if (auto* found = findPart<Part> (*child, text))
            return found;
    }
    return nullptr;
}

// Types into the dialog's name box and presses Enter there.
void typeAndEnter (juce::FileChooserDialogBox& dialog, const juce::String& text)
{
    auto* browser = findPart<juce::FileBrowserComponent> (dialog);
    ASSERT_NE (browser, nullptr);
    for (auto* child : browser->getChildren())
        if (auto* nameBox = dynamic_cast<juce::TextEditor*> (child))
        {
            nameBox->setText (text, true);
            ASSERT_TRUE (nameBox->onReturnKey);
            nameBox->onReturnKey();
            DisplayEnvironment::pump (50);
            return;
        }
    FAIL() << "no name box";
}

// A home of the test's own, so the documents folder can be there or not.
struct ScopedHome
{
    explicit ScopedHome (const juce::File& home) : old (juce::SystemStats::getEnvironmentVariable ("HOME", {}))
    {
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    }
    ~ScopedHome() { setenv ("HOME", old.toRawUTF8(), 1); }
    juce::String old;
};
} // namespace

// Every file dialog opens in a folder that exists: the one last used for its purpose, else the
// documents folder if there is one, else home (Export profile once proposed a ~/Documents that was not
// there, then could not write beside it). A path typed into the name box opens on Enter, a saved state
// and a profile get their extensions, and the match report's folder dialog can make a new folder.
TEST_F (TolvoWindowTest, FileDialogsStartInAFolderThatExistsAndOpenTypedPaths)
{
    const auto home = folder.getChildFile ("home");
    ASSERT_TRUE (home.createDirectory());
    const ScopedHome scopedHome (home);
    ASSERT_FALSE (home.getChildFile ("Documents").exists());
    openWindow();
    auto* processor = dynamic_cast<TolvoProcessor*> (window->getAudioProcessor());
    ASSERT_NE (processor, nullptr);
    ToneProfile profile;
    profile.name = "my oboe";
    ASSERT_TRUE (processor->setToneProfile (profile));

    const auto rootOfDialogAfter = [this] (int menuItem)
    {
        window->menuItemSelected (menuItem, 0);
        DisplayEnvironment::pump (50);
        auto* dialog = openFileDialog();
        return dialog != nullptr ? findPart<juce::FileBrowserComponent> (*dialog)->getRoot().getFullPathName()
                                 : juce::String();
    };
    const auto cancel = []
    {
        if (auto* dialog = openFileDialog())
            dialog->exitModalState (0);
        DisplayEnvironment::pump (50);
    };

    const int dialogs[] = {TolvoWindow::saveStateItem,      TolvoWindow::loadStateItem,
                           TolvoWindow::importProfileItem,  TolvoWindow::exportProfileItem,
                           TolvoWindow::recordItem,         TolvoWindow::matchReportItem};
    for (const int item : dialogs)
    {
        SCOPED_TRACE (item);
        EXPECT_EQ (rootOfDialogAfter (item), home.getFullPathName()) << "no documents folder: home";
        cancel();
    }
    ASSERT_TRUE (home.getChildFile ("Documents").createDirectory());
    for (const int item : dialogs)
    {
        SCOPED_TRACE (item);
        EXPECT_EQ (rootOfDialogAfter (item), home.getChildFile ("Documents").getFullPathName());
        if (item == TolvoWindow::matchReportItem)
        {
            // The plain application asks for the recording first, then for the report's folder.
            const auto take = home.getChildFile ("Documents").getChildFile ("take.wav");
            ASSERT_TRUE (writeFourTones (take));
            typeAndEnter (*openFileDialog(), take.getFullPathName());
            ASSERT_NE (openFileDialog(), nullptr) << "the folder dialog follows";
            auto* newFolder = findPart<juce::TextButton> (*openFileDialog(), "New Folder");
            ASSERT_NE (newFolder, nullptr);
            EXPECT_TRUE (newFolder->isVisible()) << "a folder can be made where one is asked for";
        }
        cancel();
    }

    // A full path typed and Enter: the state is saved there, with its extension; the next dialog of
    // that purpose opens there; a path typed into the load dialog loads it.
    const auto states = home.getChildFile ("states");
    ASSERT_TRUE (states.createDirectory());
    processor->modWheel = 0.33f;
    window->menuItemSelected (TolvoWindow::saveStateItem, 0);
    DisplayEnvironment::pump (50);
    ASSERT_NE (openFileDialog(), nullptr);
    typeAndEnter (*openFileDialog(), states.getChildFile ("mine").getFullPathName());
    EXPECT_EQ (openFileDialog(), nullptr) << "Enter on a typed path saves at once";
    const auto saved = states.getChildFile ("mine.tolvo");
    EXPECT_TRUE (saved.existsAsFile());
    EXPECT_EQ (rootOfDialogAfter (TolvoWindow::loadStateItem), states.getFullPathName()) << "the folder last used";
    processor->modWheel = 0.9f;
    typeAndEnter (*openFileDialog(), saved.getFullPathName());
    EXPECT_EQ (openFileDialog(), nullptr);
    EXPECT_FLOAT_EQ (processor->modWheel.load(), 0.33f) << "the typed state loaded";

    window->menuItemSelected (TolvoWindow::exportProfileItem, 0);
    DisplayEnvironment::pump (50);
    ASSERT_NE (openFileDialog(), nullptr);
    typeAndEnter (*openFileDialog(), states.getChildFile ("oboe").getFullPathName());
    EXPECT_TRUE (states.getChildFile ("oboe.tolvoprofile").existsAsFile());
    cancel();
}

namespace
{
// Children of this process that have ended and were never waited for.
int zombieChildren()
{
    int zombies = 0;
    for (const auto& entry : std::filesystem::directory_iterator ("/proc"))
    {
        // Read as a stream: the kernel gives its files no size. After the command's name in brackets
        // come the state and the parent's id.
        std::ifstream file (entry.path() / "stat");
        std::string line;
        if (!std::getline (file, line))
            continue;
        const auto close = line.rfind (')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest (line.substr (close + 1));
        char state = 0;
        int parent = 0;
        if (rest >> state >> parent && parent == (int) getpid() && state == 'Z')
            ++zombies;
    }
    return zombies;
}

struct ScopedPath
{
    explicit ScopedPath (const juce::String& path) : old (juce::SystemStats::getEnvironmentVariable ("PATH", {}))
    {
        setenv ("PATH", path.toRawUTF8(), 1);
    }
    ~ScopedPath() { setenv ("PATH", old.toRawUTF8(), 1); }
    juce::String old;
};
} // namespace

// A finished match report says where it is and whether a browser showed it, and every program started
// to show it is waited for: three reports leave no zombie behind (each once left an `sh`), whether the
// desktop's opener is missing, fails or shows the page.
TEST_F (TolvoWindowTest, MatchReportSaysWhereItIsAndLeavesNoChildBehind)
{
    openWindow();
    const auto reportFolder = folder.getChildFile ("take-match");
    ASSERT_TRUE (reportFolder.createDirectory());
    MatchOutcome outcome;
    outcome.reportPage = reportFolder.getChildFile ("report.html");
    ASSERT_TRUE (outcome.reportPage.replaceWithText ("<html></html>"));

    const auto tools = folder.getChildFile ("bin");
    ASSERT_TRUE (tools.createDirectory());
    const auto opener = tools.getChildFile ("xdg-open");
    const struct
    {
        const char* script; // the desktop's opener, or none
        bool shown;
    } cases[] = {{nullptr, false}, {"#!/bin/sh\nexit 3\n", false}, {"#!/bin/sh\nexit 0\n", true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.script != nullptr ? c.script : "no opener");
        opener.deleteFile();
        if (c.script != nullptr)
        {
            ASSERT_TRUE (opener.replaceWithText (c.script, false, false, "\n"));
            ASSERT_TRUE (opener.setExecutePermission (true));
        }
        const ScopedPath path (tools.getFullPathName() + ":/usr/bin:/bin");
        window->showMatchReport (outcome);
        for (int wait = 0; wait < 100 && window->documentOpener().childrenRunning() > 0; ++wait)
            DisplayEnvironment::pump (50);
        DisplayEnvironment::pump (100);
        EXPECT_TRUE (window->matchReportMessage().contains (outcome.reportPage.getFullPathName()));
        EXPECT_EQ (window->matchReportMessage().contains ("opens in your browser"), c.shown) << window->matchReportMessage();
        EXPECT_EQ (window->documentOpener().childrenRunning(), 0);
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        DisplayEnvironment::pump (50);
    }
    EXPECT_EQ (zombieChildren(), 0);
}

// The fit for every player: in the plain application Tools > "Fit to recording..." asks for the
// recording itself, loads it whole and fits to it, with no transport row to load it from; a file that
// is not a recording is refused with its reason and starts nothing.
TEST_F (TolvoWindowTest, PlainApplicationFitsARecordingItAsksFor)
{
    openWindow();
    auto* processor = dynamic_cast<TolvoProcessor*> (window->getAudioProcessor());
    ASSERT_NE (processor, nullptr);
    ASSERT_EQ (processor->readerSource, nullptr);
    const auto take = folder.getChildFile ("my take.wav");
    ASSERT_TRUE (writeFourTones (take));
    const auto notRecording = folder.getChildFile ("notes.wav");
    ASSERT_TRUE (notRecording.replaceWithText ("not a recording"));

    window->menuItemSelected (TolvoWindow::fitItem, 3);
    DisplayEnvironment::pump (50);
    ASSERT_NE (openFileDialog(), nullptr) << "the recording is asked for";
    typeAndEnter (*openFileDialog(), notRecording.getFullPathName());
    EXPECT_EQ (window->fitTask(), nullptr) << "nothing fitted to a file that is not a recording";
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    DisplayEnvironment::pump (50);

    window->menuItemSelected (TolvoWindow::fitItem, 3);
    DisplayEnvironment::pump (50);
    ASSERT_NE (openFileDialog(), nullptr);
    typeAndEnter (*openFileDialog(), take.getFullPathName());
    EXPECT_EQ (processor->referencePlayer.referenceFile, take);
    ASSERT_NE (window->fitTask(), nullptr) << "the fit runs on the chosen recording";
    const auto request = FitTask::requestFor (*processor);
    ASSERT_TRUE (request.has_value());
    EXPECT_EQ (request->recording, take);
    EXPECT_EQ (request->fromSeconds, 0.0) << "the whole recording";
    EXPECT_TRUE (request->toSeconds < 0.0 || request->toSeconds >= processor->referencePlayer.lengthSeconds() - 1e-6);
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    for (int wait = 0; wait < 200 && window->fitTask()->isThreadRunning(); ++wait)
        DisplayEnvironment::pump (50);
}

// Help > "Playing Tolvo...": a guide inside the program to what a new player reaches for, each part
// there, in the face the program draws it in.
TEST_F (TolvoWindowTest, PlayingGuideCoversWhatANewPlayerReachesFor)
{
    openWindow();
    window->menuItemSelected (TolvoWindow::playingGuideItem, 4);
    DisplayEnvironment::pump (50);
    const auto [title, guide] = openMessageBox();
    EXPECT_EQ (title, "Playing Tolvo");
    for (const char* part : {"C1 Swell", "mod wheel (CC1)", "breath controller (CC2)", "Wind controller",
                             "Ref + synth", "Match report", "Fit to recording", ".tolvo", "Tolvo.settings"})
        EXPECT_TRUE (guide.contains (part)) << part;
    const auto face =
        juce::LookAndFeel::getDefaultLookAndFeel().getTypefaceForFont (juce::Font (14.0f))->getName();
    EXPECT_EQ (InterfaceTypeface::missingCharacters (face, guide), "");
    closeModals();
}
