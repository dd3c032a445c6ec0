// The application's "Instrument" menu: an instrument chosen from it is one step of Edit > "Undo", whose
// undo gives back the state blob byte for byte; what plays is saved as the player's own instrument,
// listed after the factory's, renamed and deleted from the same place, and a name that belongs to
// another instrument is refused with nothing written.

#include "DisplayEnvironment.h"
#include "TestFolder.h"
#include "app/InstrumentMenu.h"
#include "app/TolvoStandaloneApp.h"
#include "app/TolvoWindow.h"
#include "processor/TolvoProcessor.h"

#include <gtest/gtest.h>

namespace
{
juce::MemoryBlock stateOf (TolvoProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}
} // namespace

TEST (InstrumentMenu, ChoosingFromTheWindowsMenuIsUndoneToTheSameState)
{
    const auto folder = uniqueTemporaryPath ("tolvo-instrument-menu");
    ASSERT_TRUE (folder.createDirectory());
    const auto settingsFile = folder.getChildFile ("Tolvo.settings");
    juce::PropertiesFile settings (settingsFile, TolvoStandaloneApp::settingsOptions());
    {
        TolvoWindow window ("Tolvo", juce::Colours::darkgrey, TolvoWindow::createHolder (&settings),
                            TolvoWindow::Texts{TolvoStandaloneApp::aboutMessage(), settingsFile});
        auto* processor = dynamic_cast<TolvoProcessor*> (window.getAudioProcessor());
        ASSERT_NE (processor, nullptr);
        window.getMenuForIndex (3, "Instrument"); // a menu opened lists the instruments
        const auto before = stateOf (*processor);
        window.menuItemSelected (firstInstrumentItem + 1, 3);
        EXPECT_EQ (processor->chosenInstrument(), juce::String (InstrumentLibrary::factory()[1].name));
        const auto after = stateOf (*processor);
        EXPECT_NE (after, before);

        // The menu ticks it; Edit > "Undo" and "Redo" go back and forth, byte for byte.
        bool ticked = false;
        for (juce::PopupMenu::MenuItemIterator it (window.getMenuForIndex (3, "Instrument")); it.next();)
            if (it.getItem().itemID == firstInstrumentItem + 1)
                ticked = it.getItem().isTicked;
        EXPECT_TRUE (ticked);
        window.menuItemSelected (undoItem, 1);
        EXPECT_EQ (stateOf (*processor), before);
        window.menuItemSelected (redoItem, 1);
        EXPECT_EQ (stateOf (*processor), after);
    }
    folder.deleteRecursively();
}

TEST (InstrumentMenu, ThePlayersOwnAreSavedRenamedAndDeletedFromTheMenu)
{
    const auto folder = uniqueTemporaryPath ("tolvo-own-instruments");
    TolvoProcessor processor;
    juce::UndoManager history;
    InstrumentMenu menu ([&processor] { return &processor; }, history, InstrumentLibrary (folder));
    const auto factoryCount = (int) InstrumentLibrary::factory().size();

    // A factory instrument with the player's A4 on top, kept as their own.
    auto listing = menu.list();
    ASSERT_TRUE (menu.choose (1));
    auto* a4 = processor.parameters.getParameter ("a4");
    a4->setValueNotifyingHost (a4->convertTo0to1 (442.0f));
    juce::String reason;
    ASSERT_TRUE (menu.saveAs ("  Evening reed ", &reason)) << reason;
    EXPECT_EQ (processor.chosenInstrument(), juce::String ("Evening reed"));
    listing = menu.list();
    ASSERT_EQ (listing.names.size(), factoryCount + 1);
    EXPECT_EQ (listing.firstPlayer, factoryCount);
    EXPECT_EQ (listing.chosen, factoryCount);
    const auto saved = menu.instruments().find ("Evening reed");
    ASSERT_TRUE (saved.has_value());
    EXPECT_EQ (saved->instrument.a4Hz, 442.0f);
    EXPECT_EQ (saved->instrument.lowestNote, InstrumentLibrary::factory()[1].lowestNote);
    EXPECT_TRUE (saved->instrument.figures.empty()) << "figures belong to the instrument as it was fitted";

    // Chosen again later, it plays what was saved: the same state as when it was saved.
    const auto whenSaved = stateOf (processor);
    ASSERT_TRUE (menu.choose (0));
    listing = menu.list();
    ASSERT_TRUE (menu.choose (factoryCount));
    EXPECT_EQ (stateOf (processor), whenSaved);

    // "Default" saved as it is plays as "Default" does, under its own name.
    ASSERT_TRUE (menu.choose (0));
    ASSERT_TRUE (menu.saveAs ("Plain", &reason)) << reason;
    ASSERT_TRUE (menu.instruments().find ("Plain")->instrument.profile->isNeutral());

    // Names that are taken or cannot be names are refused, nothing written.
    const auto files = folder.findChildFiles (juce::File::findFiles, false).size();
    for (const auto& name : {juce::String ("default"), juce::String (InstrumentLibrary::factory()[1].name),
                             juce::String ("evening REED"), juce::String ("a/b"), juce::String ("   ")})
    {
        SCOPED_TRACE (name.toStdString());
        EXPECT_FALSE (menu.saveAs (name, &reason));
        EXPECT_TRUE (reason.isNotEmpty());
    }
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false).size(), files);

    // Renamed and deleted while chosen; a factory instrument chosen is neither.
    listing = menu.list();
    ASSERT_TRUE (menu.choose (listing.names.indexOf ("Evening reed")));
    ASSERT_TRUE (menu.renameChosen ("Night reed", &reason)) << reason;
    EXPECT_EQ (processor.chosenInstrument(), juce::String ("Night reed"));
    EXPECT_FALSE (menu.instruments().find ("Evening reed").has_value());
    const auto beforeDeleting = stateOf (processor);
    ASSERT_TRUE (menu.deleteChosen (&reason)) << reason;
    EXPECT_FALSE (menu.instruments().find ("Night reed").has_value());
    EXPECT_EQ (stateOf (processor), beforeDeleting) << "what plays stays";
    listing = menu.list();
    ASSERT_TRUE (menu.choose (1));
    EXPECT_FALSE (menu.renameChosen ("Mine", &reason));
    EXPECT_FALSE (menu.deleteChosen (&reason));
    EXPECT_TRUE (InstrumentLibrary::factoryRefusals().isEmpty());
    folder.deleteRecursively();
}
