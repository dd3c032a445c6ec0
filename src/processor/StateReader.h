#pragma once

// The door for the instrument's state blob: a host's project, the settings file's state or a saved
// state file, read whole and checked before anything uses it. Any thread; it keeps nothing.

#include "engine/PlayerSettings.h"
#include "voice/ToneProfile.h"

#include <juce_data_structures/juce_data_structures.h>

#include <optional>

class StateReader
{
public:
    // The root element of every state blob (the parameters' state tree's type).
    static constexpr const char* rootTag = "Tolvo";

    // What a state blob holds: the parameter tree with every number already read, the player's
    // settings complete with the fields it names, and the tone profile.
    struct CheckedState
    {
        juce::ValueTree tree;
        SavedPlayerSettings settings; // restored over what plays: see SavedPlayerSettings::over
        std::optional<ToneProfile> toneProfile; // the PROFILE child, taken out of the tree
    };

    // The state a blob holds, or nothing, with a one-line reason in `reason` when it is given.
    static std::optional<CheckedState> read (const void* data, int sizeInBytes, juce::String* reason = nullptr);
};
