#pragma once

// Every instrument a player can choose, in the order menus and hosts list them: "Default" (the voice as
// it was built) first, then the factory's instruments built into the program, then the player's own
// from a per-user folder, by name. The player's own are saved, renamed and removed here; each is one
// file in the folder, read through the instrument file door, so a damaged file is left out of the list
// with its reason and nothing else changes. Message thread (the factory list alone: any thread).

#include "processor/Instrument.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

class InstrumentLibrary
{
public:
    enum class Origin
    {
        builtIn,
        factory,
        player
    };

    struct Entry
    {
        Instrument instrument;
        Origin origin = Origin::builtIn;
        juce::File file; // the player's instruments only
    };

    // "Default" and the factory's instruments, parsed once from the files built into the program.
    static const std::vector<Instrument>& factory();
    // Why a factory file built into the program was left out (empty when none was): a build check.
    static const juce::StringArray& factoryRefusals();

    // The player's folder: "Instruments" beside the settings file, in the per-user data folder.
    static juce::File defaultPlayerFolder();

    explicit InstrumentLibrary (juce::File playerFolder = defaultPlayerFolder());

    const juce::File& playerFolder() const { return folder; }

    // Every instrument; the player's files are read each time, so what another window saved shows.
    // A player's file that is refused, or whose name another instrument already has, is left out and
    // its reason added to `refusals` when it is given.
    std::vector<Entry> list (juce::StringArray* refusals = nullptr) const;
    std::vector<juce::String> names() const;

    // The instrument of that name (compared as the player typed it, ignoring case), or nothing.
    std::optional<Entry> find (const juce::String& name) const;

    // Adds a player's instrument under its own name, or replaces the player's instrument of that name
    // when `replace` is set. Refused, with a one-line reason and nothing written, for a name that is
    // not valid or belongs to "Default" or a factory instrument, or for an instrument without a tone.
    bool save (const Instrument& instrument, bool replace, juce::String* reason = nullptr);

    // Gives a player's instrument a new name; the file under the old name goes only once the new one
    // is complete. Refused like `save`, and for a name that is not a player's instrument.
    bool rename (const juce::String& name, const juce::String& newName, juce::String* reason = nullptr);

    // Removes a player's instrument; "Default" and the factory's are never removed.
    bool remove (const juce::String& name, juce::String* reason = nullptr);

private:
    std::optional<Entry> findPlayer (const juce::String& name) const;
    juce::File fileFor (const juce::String& name) const;

    juce::File folder;
};
