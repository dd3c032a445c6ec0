#pragma once

// The player's settings as attributes of the state document's root: one loop over the settings' field
// table writes them and one reads them back, each value checked against its row, so a state this
// version refuses is refused before anything changes. Any thread (holds no state).

#include "engine/PlayerSettings.h"

#include <juce_data_structures/juce_data_structures.h>

#include <optional>

class PlayerSettingsXml
{
public:
    // Sets every saved field on the state's root, each held within its range; a wind set-up that is
    // not valid as a whole is saved as the defaults.
    static void write (const PlayerSettings& settings, juce::ValueTree& root);

    // The settings a state document holds: each field it lacks at its default, and which it names. A
    // field that is present but not exactly a number in range, a known word, a tuning the tuning door
    // reads or an absolute path gives nothing, with a one-line reason in `reason` when it is given, and
    // the caller refuses the whole state.
    static std::optional<SavedPlayerSettings> read (const juce::XmlElement& root,
                                                    juce::String* reason = nullptr);

    // The same, restored over the settings playing now.
    static std::optional<PlayerSettings> read (const juce::XmlElement& root, const PlayerSettings& playing,
                                               juce::String* reason = nullptr)
    {
        const auto saved = read (root, reason);
        return saved.has_value() ? std::optional<PlayerSettings> (saved->over (playing)) : std::nullopt;
    }
};
