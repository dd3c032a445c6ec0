#include "app/MenuTable.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace
{
// Every state the menus can be built for that changes which items show: both builds, every tick and
// greying on and off.
std::vector<MenuTable::State> statesToBuild()
{
    std::vector<MenuTable::State> states;
    for (const bool devBuild : {false, true})
        for (const bool on : {false, true})
        {
            MenuTable::State state;
            state.devBuild = devBuild;
            state.spectrumVisible = state.recording = state.recordingReference = state.hasProfile = on;
            state.referenceLoaded = state.undoable = state.redoable = state.equalTemperament = on;
            state.followTuningMessages = state.mpeInput = on;
            state.instruments = on ? juce::StringArray{"Default", "Clarinet", "Mine"} : juce::StringArray{"Default"};
            state.firstPlayerInstrument = 2;
            state.chosenInstrument = on ? 2 : 0;
            states.push_back (state);
        }
    return states;
}
} // namespace

// An id the window dispatches names one item wherever it is, submenus made elsewhere (breath source,
// wind controller) included: two items sharing an id would run one's action for the other.
TEST (MenuTable, EveryItemOfEveryMenuHasAnIdOfItsOwn)
{
    for (const auto& state : statesToBuild())
    {
        SCOPED_TRACE (state.devBuild ? "development build" : "plain application");
        std::map<int, juce::String> seen;
        for (int index = 0; index < MenuTable::barMenuCount; ++index)
        {
            const auto menu = MenuTable::create (index, state);
            for (juce::PopupMenu::MenuItemIterator line (menu, true); line.next();)
            {
                const auto& item = line.getItem();
                if (item.subMenu != nullptr || item.isSeparator || item.itemID == 0)
                    continue;
                const auto [where, added] = seen.emplace (item.itemID, item.text);
                EXPECT_TRUE (added) << item.itemID << " is both \"" << where->second << "\" and \"" << item.text << "\"";
            }
        }
        EXPECT_GT (seen.size(), 30u);
    }
}

// A key chooses the item that shows it in the menu, and no two items share one.
TEST (MenuTable, EachShortcutChoosesItsOwnItem)
{
    std::set<juce::String> keys;
    int withKeys = 0;
    for (const auto& entry : MenuTable::entries())
    {
        if (entry.id == 0)
            continue;
        for (const auto& key : {MenuTable::shortcutFor (entry.id), MenuTable::alternativeFor (entry.id)})
        {
            if (!key.isValid())
                continue;
            ++withKeys;
            SCOPED_TRACE (entry.text);
            EXPECT_EQ (MenuTable::itemForKey (key), entry.id);
            EXPECT_TRUE (keys.insert (key.getTextDescription()).second) << key.getTextDescription() << " twice";
        }
    }
    EXPECT_EQ (withKeys, 6) << "save, load, exit, undo and redo twice";
    EXPECT_EQ (MenuTable::itemForKey (juce::KeyPress ('s')), 0) << "a letter alone is the keyboard's";
}
