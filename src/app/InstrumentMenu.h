#pragma once

// The application's "Instrument" menu: the instruments listed and ticked, one chosen as a step of the
// undo history, and the player's own saved from what plays now (a fit's tone among them), renamed and
// deleted in their folder, each name asked for in a small dialog. Message thread only.

#include "processor/InstrumentLibrary.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

class TolvoProcessor;

class InstrumentMenu
{
public:
    // `processor` gives the instrument of the moment, or null; the history must outlive the menu.
    InstrumentMenu (std::function<TolvoProcessor*()> processor, juce::UndoManager& history,
                    InstrumentLibrary library = InstrumentLibrary());

    // Reads the instruments afresh for a menu about to open: their names, where the player's begin and
    // which is chosen (-1: none of them).
    struct Listing
    {
        juce::StringArray names;
        int firstPlayer = 0;
        int chosen = -1;
    };
    Listing list();

    // The instrument at `index` of the last listing, chosen as one step of the history.
    bool choose (int index);

    // What plays now as a player's instrument called `name`, then chosen under it: the tone (the
    // voice's own when none is loaded), A4, and the range and source of the instrument it grew from.
    // False, with a one-line reason, for a name that is taken or cannot name one, or a write that fails.
    bool saveAs (const juce::String& name, juce::String* reason = nullptr);
    // The chosen player's instrument under a new name, or removed; the sound stays as it is.
    bool renameChosen (const juce::String& newName, juce::String* reason = nullptr);
    bool deleteChosen (juce::String* reason = nullptr);

    // The dialogs the menu items open: a name to save under, a new name, a confirmation.
    void askToSave();
    void askToRename();
    void askToDelete();

    const InstrumentLibrary& instruments() const { return library; }

private:
    std::optional<InstrumentLibrary::Entry> chosenPlayerEntry() const;
    void askForName (const juce::String& title, const juce::String& message, const juce::String& proposed,
                     std::function<bool (const juce::String&, juce::String*)> use);

    std::function<TolvoProcessor*()> processor;
    juce::UndoManager& history;
    InstrumentLibrary library;
    std::vector<InstrumentLibrary::Entry> listed;
    std::unique_ptr<juce::AlertWindow> dialog;
};
