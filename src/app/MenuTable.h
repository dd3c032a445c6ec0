#pragma once

// The main window's menu bar as one table: every menu, item, separator and submenu in the order shown,
// with its id, text, shortcut and when it is shown, enabled and ticked, read from a snapshot of what
// the instrument is doing. The window builds its menus and its keys from it. Message thread only.

#include "editor/WindControllerMenu.h"
#include "engine/BreathSource.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <span>

// The ids the window's menuItemSelected receives.
enum MenuItemId
{
    loadReferenceItem = 1,
    saveStateItem = 2,
    loadStateItem = 3,
    exitItem = 4,
    recordItem = 5,
    recordReferenceItem = 6,
    exportProfileItem = 7,
    importProfileItem = 8,
    allNotesOffItem = 10,
    resetStateItem = 11,
    spectrumItem = 20,
    audioSettingsItem = 30,
    firstBreathSourceItem = 31, // one item for each breath source, in the table's order
    breathResponseItem = 35,
    clearProfileItem = 36,
    matchReportItem = 37,
    fitItem = 38,
    undoItem = 39,
    aboutItem = 40,
    loadScaleItem = 41, // the Tools menu's "Tuning" submenu
    loadKeyboardMapItem = 42,
    equalTemperamentItem = 43,
    followTuningMessagesItem = 44,
    standardInputItem = 45, // the Tools menu's "MIDI input" submenu
    mpeInputItem = 46,
    midiControllersItem = 47,
    redoItem = 48,
    playingGuideItem = 49,
    firstWindControllerItem = 50, // and up: the "Wind controller" submenu's items
    saveInstrumentItem = 900,     // the "Instrument" menu's own items
    renameInstrumentItem = 901,
    deleteInstrumentItem = 902,
    firstInstrumentItem = 1000 // and up: one for each instrument listed, in the list's order
};

class MenuTable
{
public:
    // What the menus show, read afresh each time one opens.
    struct State
    {
        bool devBuild = false;
        bool spectrumVisible = true;
        BreathSource breathSource = BreathSource::modWheel;
        WindSettings windSettings{};
        bool recording = false;
        bool recordingReference = false;
        bool hasProfile = false;
        bool referenceLoaded = false;
        bool undoable = false;
        bool redoable = false;
        bool equalTemperament = true;
        bool followTuningMessages = false;
        bool mpeInput = false;
        // The "Instrument" menu's list: "Default", the factory's, then the player's own from
        // `firstPlayerInstrument` on; the chosen one ticked (-1: none of them).
        juce::StringArray instruments;
        int firstPlayerInstrument = 0;
        int chosenInstrument = -1;
    };

    // The bar's menus, then the submenus the table opens from inside them.
    enum class Menu
    {
        none,
        file,
        edit,
        view,
        instrument,
        tools,
        help,
        tuning,
        midiInput
    };
    static constexpr int barMenuCount = 6;

    using Condition = bool (*) (const State&);
    using SubmenuBuilder = juce::PopupMenu (*) (const State&);

    // A key with the command modifier (Ctrl, Cmd on a Mac).
    struct Shortcut
    {
        char key = 0;
        bool shift = false;
    };

    // One line of a menu: an item (an id), a separator (no id, no text) or a submenu (a text and either
    // a menu of this table or a builder for a menu made elsewhere).
    struct Entry
    {
        Menu menu = Menu::none;
        int id = 0;
        const char* text = nullptr;         // UTF-8
        Condition shown = nullptr;          // null: always
        Condition enabled = nullptr;        // null: always
        Condition ticked = nullptr;         // null: never
        const char* greyedReason = nullptr; // added to the text while the item is greyed
        Shortcut shortcut{};
        Shortcut alternative{};         // a second key for the same item
        Menu opens = Menu::none;        // a submenu of this table
        SubmenuBuilder build = nullptr; // a submenu made elsewhere

        constexpr bool isSubmenu() const { return opens != Menu::none || build != nullptr; }
    };

    static std::span<const Entry> entries();

    static juce::StringArray barNames();

    // One menu of the bar (0 "File" ... 5 "Help"); any other index gives an empty menu.
    static juce::PopupMenu create (int barIndex, const State& state);
    static juce::PopupMenu create (Menu menu, const State& state);

    // The key of an item and its second key; invalid keys for an item without one.
    static juce::KeyPress shortcutFor (int itemId);
    static juce::KeyPress alternativeFor (int itemId);

    // The item a key chooses, or 0.
    static int itemForKey (const juce::KeyPress& key);

    // What the development build's Match report and Fit items add while no recording is loaded.
    static constexpr const char* noRecordingReason = " (load a reference recording first)";

    // The ids of the "Wind controller" submenu.
    static constexpr WindControllerMenu windControllerMenu{firstWindControllerItem};
};
