#pragma once

// The tuning a player chose, kept as the texts of its scale and keyboard map files (so a state carries
// the tuning itself, not paths that may be gone), with what they make: the table of pitches the audio
// thread plays and the name the window shows. Message thread.

#include "voice/TuningTable.h"

#include <juce_core/juce_core.h>

#include <optional>

struct TuningChoice
{
    juce::String scaleText;       // empty: twelve equal steps
    juce::String keyboardMapText; // empty: the keys laid out from middle C, A4 at 440 Hz
    TuningTable table;
    juce::String name = equalTemperamentName;

    static constexpr const char* equalTemperamentName = "Equal temperament";

    // The tuning the two texts describe, or nothing with a one-line reason, naming the file at fault,
    // when either is refused or the map asks the scale for a degree it lacks.
    static std::optional<TuningChoice> read (const juce::String& scaleText, const juce::String& keyboardMapText,
                                             juce::String* reason = nullptr);

    // The text of a scale or keyboard map file, read through the tuning door; nothing, with the reason,
    // for a file it refuses.
    static std::optional<juce::String> fileText (const juce::File& file, juce::String* reason = nullptr);

    bool isEqualTemperament() const { return scaleText.isEmpty() && keyboardMapText.isEmpty(); }
};
