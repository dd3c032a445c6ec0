#pragma once

// A tone profile alone in a small file (".tolvoprofile"): the PROFILE element of the state, as XML.
// Reading is a door for outside data: a regular file within a few kilobytes, through the outside-text
// door and the same reader as the state's. Writing goes to a temporary file beside the target, renamed
// over it when complete. Message thread (any thread: holds no state).

#include "voice/ToneProfile.h"

#include <juce_core/juce_core.h>

#include <optional>

class ToneProfileFile
{
public:
    static constexpr const char* extension = ".tolvoprofile";
    static constexpr const char* wildcard = "*.tolvoprofile";

    // A profile is well under a kilobyte and one element deep; these limits leave ample room.
    static constexpr std::size_t maxBytes = 64 * 1024;
    static constexpr int maxDepth = 4;

    // The profile in `file`, or nothing with a one-line reason in `reason` when it is given.
    static std::optional<ToneProfile> read (const juce::File& file, juce::String* reason = nullptr);

    // What `write` puts in the file, or nothing with the reason when the profile cannot be stored.
    static std::optional<std::string> text (const ToneProfile& profile, juce::String* reason = nullptr);

    // Writes `profile` to `file`; false with a one-line reason when it cannot, the old file kept.
    static bool write (const juce::File& file, const ToneProfile& profile, juce::String* reason = nullptr);
};
