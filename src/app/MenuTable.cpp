/*
 * Turns a constant table of entries and a snapshot of the application's state into popup menus,
 * and answers which key belongs to which item. create() walks the table in order, keeps the rows
 * of the wanted menu and asks each row's condition functions how to show it, calling itself for
 * submenus held in the same table. The key lookups read the same rows, so the shortcut a menu
 * displays and the key that triggers it cannot drift apart. Nothing is stored between calls. The
 * instrument list and the builder-made submenus are the parts whose items are not rows of the
 * table.
 */
#include "app/MenuTable.h"

#include "editor/BreathResponseWindow.h"
#include "editor/TolvoEditor.h"


namespace
{
using Menu = MenuTable::Menu;
using Entry = MenuTable::Entry;
using State = MenuTable::State;

// These small functions exist because a table row stores plain function pointers; each reads the
// snapshot and nothing else.
constexpr bool inDevBuild (const State& s) { return s.devBuild; }
constexpr bool hasProfile (const State& s) { return s.hasProfile; }
constexpr bool recording (const State& s) { return s.recording; }
constexpr bool recordingReference (const State& s) { return s.recordingReference; }
constexpr bool undoable (const State& s) { return s.undoable; }
constexpr bool redoable (const State& s) { return s.redoable; }
constexpr bool spectrumVisible (const State& s) { return s.spectrumVisible; }
constexpr bool equalTemperament (const State& s) { return s.equalTemperament; }
constexpr bool followTuningMessages (const State& s) { return s.followTuningMessages; }
constexpr bool standardInput (const State& s) { return !s.mpeInput; }
constexpr bool mpeInput (const State& s) { return s.mpeInput; }
// The plain application asks for the recording itself; the development build reads the one its
// transport row has loaded, and says so while there is none.
constexpr bool recordingAvailable (const State& s) { return !s.devBuild || s.referenceLoaded; }
// Only the player's own instruments are renamed and deleted; the factory's stay as they came.
bool playerInstrumentChosen (const State& s)
{
    // With the player's instruments starting at index 3, a choice of 2 gives false and 3 gives
    // true. A choice of -1, none of them, is ruled out first.
    return s.chosenInstrument >= 0 && s.chosenInstrument >= s.firstPlayerInstrument;
}

juce::PopupMenu breathSourceMenu (const State& s)
{
    // Item ids count up from firstBreathSourceItem, 31, and 35 is already another item, so there
    // is room for four sources before ids collide.
    return TolvoEditor::createBreathSourceMenu (s.breathSource, firstBreathSourceItem);
}

juce::PopupMenu windControllerMenu (const State& s)
{
    // These ids start at 50 and must stay below 900, where the instrument items begin.
    return MenuTable::windControllerMenu.create (s.breathSource, s.windSettings);
}

// clang-format off
constexpr Entry table[] = {
    {.menu = Menu::file, .id = loadReferenceItem, .text = "Load reference recording...", .shown = inDevBuild},
    {.menu = Menu::file, .shown = inDevBuild},
    {.menu = Menu::file, .id = saveStateItem, .text = "Save current state...", .shortcut = {'s'}},
    {.menu = Menu::file, .id = loadStateItem, .text = "Load a saved state...", .shortcut = {'o'}},
    {.menu = Menu::file},
    {.menu = Menu::file, .id = importProfileItem, .text = "Import profile..."},
    {.menu = Menu::file, .id = exportProfileItem, .text = "Export profile...", .enabled = hasProfile},
    {.menu = Menu::file},
    // Ticked while a recording runs; choosing it again stops it.
    {.menu = Menu::file, .id = recordItem, .text = "Record to file...", .ticked = recording},
    {.menu = Menu::file, .id = recordReferenceItem, .text = "Record the reference too", .shown = inDevBuild,
     .ticked = recordingReference},
    {.menu = Menu::file},
    {.menu = Menu::file, .id = exitItem, .text = "Exit", .shortcut = {'q'}},

    {.menu = Menu::edit, .id = undoItem, .text = "Undo", .enabled = undoable, .shortcut = {'z'}},
    {.menu = Menu::edit, .id = redoItem, .text = "Redo", .enabled = redoable, .shortcut = {'z', true},
     .alternative = {'y'}},
    {.menu = Menu::edit},
    {.menu = Menu::edit, .id = allNotesOffItem, .text = "All notes off"},
    {.menu = Menu::edit},
    {.menu = Menu::edit, .id = resetStateItem, .text = "Reset to default state"},

    {.menu = Menu::view, .id = spectrumItem, .text = "Spectrum", .ticked = spectrumVisible},

    // After the instruments themselves, which the state lists.
    {.menu = Menu::instrument},
    {.menu = Menu::instrument, .id = saveInstrumentItem, .text = "Save as instrument\u2026"},
    {.menu = Menu::instrument, .id = renameInstrumentItem, .text = "Rename instrument\u2026",
     .enabled = playerInstrumentChosen, .greyedReason = " (choose one of your own first)"},
    {.menu = Menu::instrument, .id = deleteInstrumentItem, .text = "Delete instrument\u2026",
     .enabled = playerInstrumentChosen, .greyedReason = " (choose one of your own first)"},

    {.menu = Menu::tools, .id = audioSettingsItem, .text = "Audio/MIDI settings..."},
    {.menu = Menu::tools, .text = "Breath source", .build = breathSourceMenu},
    {.menu = Menu::tools, .text = WindControllerMenu::title, .build = windControllerMenu},
    {.menu = Menu::tools, .id = breathResponseItem, .text = BreathResponseWindow::menuText},
    {.menu = Menu::tools, .text = "Tuning", .opens = Menu::tuning},
    {.menu = Menu::tools, .text = "MIDI input", .opens = Menu::midiInput},
    {.menu = Menu::tools, .id = midiControllersItem, .text = "MIDI controllers\u2026"},
    {.menu = Menu::tools, .id = matchReportItem, .text = "Match report\u2026", .enabled = recordingAvailable,
     .greyedReason = MenuTable::noRecordingReason},
    {.menu = Menu::tools, .id = fitItem, .text = "Fit to recording\u2026", .enabled = recordingAvailable,
     .greyedReason = MenuTable::noRecordingReason},
    {.menu = Menu::tools},
    {.menu = Menu::tools, .id = clearProfileItem, .text = "Clear profile", .enabled = hasProfile},

    {.menu = Menu::tuning, .id = loadScaleItem, .text = "Load scale..."},
    {.menu = Menu::tuning, .id = loadKeyboardMapItem, .text = "Load keyboard map..."},
    {.menu = Menu::tuning, .id = equalTemperamentItem, .text = "Equal temperament", .ticked = equalTemperament},
    {.menu = Menu::tuning},
    {.menu = Menu::tuning, .id = followTuningMessagesItem, .text = "Follow MIDI tuning messages",
     .ticked = followTuningMessages},

    {.menu = Menu::midiInput, .id = standardInputItem, .text = "Standard", .ticked = standardInput},
    {.menu = Menu::midiInput, .id = mpeInputItem, .text = "MPE", .ticked = mpeInput},

    {.menu = Menu::help, .id = playingGuideItem, .text = "Playing Tolvo\u2026"},
    {.menu = Menu::help, .id = aboutItem, .text = "About Tolvo"},
};
// clang-format on

bool holds (MenuTable::Condition condition, const State& state, bool otherwise)
{
    // A row without a condition takes the caller's default: true for shown and enabled, false for
    // ticked.
    return condition == nullptr ? otherwise : condition (state);
}

juce::KeyPress keyOf (MenuTable::Shortcut shortcut)
{
    // No key gives an invalid KeyPress, which has an empty description and so leaves a menu line
    // without shortcut text.
    if (shortcut.key == 0)
        return {};
    const auto modifiers =
        juce::ModifierKeys::commandModifier | (shortcut.shift ? juce::ModifierKeys::shiftModifier : 0);
    // The text character is left at 0 because JUCE then ignores it when comparing, so a real key
    // press matches on key code and modifiers. Letter case does not matter in that comparison
    // either, which lets the table use lower case.
    return juce::KeyPress (shortcut.key, modifiers, 0);
}

const Entry* entryFor (int itemId)
{
    // Separators and submenus have id 0, so without the test for a positive id a lookup of 0 would
    // return the first of them. Listed instruments and items made by a builder have no row and
    // give null.
    for (const auto& entry : table)
        if (entry.id == itemId && itemId > 0)
            return &entry;
    return nullptr;
}
} // namespace

std::span<const MenuTable::Entry> MenuTable::entries()
{
    // The table is constant and has static storage, so the span stays valid for the whole run.
    return table;
}

juce::StringArray MenuTable::barNames()
{
    // The order must follow the Menu values from `file` on and the count must equal barMenuCount,
    // because create() turns a position in this list into a Menu by arithmetic.
    return {"File", "Edit", "View", "Instrument", "Tools", "Help"};
}

juce::PopupMenu MenuTable::create (int barIndex, const State& state)
{
    // The submenus come after `help` in the enum, so this bound also keeps them from being opened
    // as menus of the bar.
    if (barIndex < 0 || barIndex >= barMenuCount)
        return {};
    // Menu::none takes the value 0, hence the offset: index 0 gives `file` and index 5 gives
    // `help`.
    return create ((Menu) ((int) Menu::file + barIndex), state);
}

juce::PopupMenu MenuTable::create (Menu menu, const State& state)
{
    juce::PopupMenu popup;
    if (menu == Menu::instrument)
        for (int i = 0; i < state.instruments.size(); ++i)
        {
            // Sets the player's instruments apart from those before them. At index 0 there is
            // nothing above to divide from, and when the player has none the mark equals the list
            // size and is never reached.
            if (i == state.firstPlayerInstrument && i > 0)
                popup.addSeparator();
            // The id is the list index plus firstInstrumentItem, so index 2 becomes 1002;
            // subtracting the base gives the index back.
            popup.addItem (firstInstrumentItem + i, state.instruments[i], true, i == state.chosenInstrument);
        }
    for (const auto& entry : table)
    {
        // Hidden rows are skipped entirely, while disabled ones stay visible and greyed.
        if (entry.menu != menu || !holds (entry.shown, state, true))
            continue;
        // Submenus must be tested before separators, since both have id 0 and a submenu would
        // otherwise be drawn as a line.
        if (entry.isSubmenu())
        {
            // A builder takes precedence over `opens`. The recursion ends because the table's
            // submenus open no further menus; a row that led back to its own menu would never
            // finish.
            popup.addSubMenu (juce::String::fromUTF8 (entry.text),
                              entry.build != nullptr ? entry.build (state) : create (entry.opens, state));
            continue;
        }
        if (entry.id == 0)
        {
            popup.addSeparator();
            continue;
        }
        const bool enabled = holds (entry.enabled, state, true);
        // The reason is added only while the item is greyed: "Fit to recording…" then reads "Fit
        // to recording… (load a reference recording first)".
        juce::PopupMenu::Item line (juce::String::fromUTF8 (entry.text) +
                                    (!enabled && entry.greyedReason != nullptr ? entry.greyedReason : ""));
        line.itemID = entry.id;
        line.isEnabled = enabled;
        line.isTicked = holds (entry.ticked, state, false);
        // This is only the text shown beside the item; key presses are matched by itemForKey().
        line.shortcutKeyDescription = keyOf (entry.shortcut).getTextDescriptionWithIcons();
        // Redo is the row with a second key, so its line shows both, parted by a slash.
        if (entry.alternative.key != 0)
            line.shortcutKeyDescription << " / " << keyOf (entry.alternative).getTextDescriptionWithIcons();
        popup.addItem (std::move (line));
    }
    return popup;
}

juce::KeyPress MenuTable::shortcutFor (int itemId)
{
    const auto* entry = entryFor (itemId);
    return entry != nullptr ? keyOf (entry->shortcut) : juce::KeyPress();
}

juce::KeyPress MenuTable::alternativeFor (int itemId)
{
    const auto* entry = entryFor (itemId);
    return entry != nullptr ? keyOf (entry->alternative) : juce::KeyPress();
}

int MenuTable::itemForKey (const juce::KeyPress& key)
{
    // The key != 0 tests keep an invalid key press from matching rows that have no shortcut.
    // Modifiers are part of the comparison, so the same letter with and without shift finds redo
    // and undo respectively. If two rows shared a key, the earlier one would win. The state is not
    // consulted, so the id of a greyed or hidden item is returned as well.
    for (const auto& entry : table)
        if (entry.id > 0 && ((entry.shortcut.key != 0 && key == keyOf (entry.shortcut)) ||
                             (entry.alternative.key != 0 && key == keyOf (entry.alternative))))
            return entry.id;
    return 0;
}
