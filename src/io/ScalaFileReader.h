#pragma once

// The door for tunings from outside: scale files (.scl: a description, a count, then the degrees in
// cents or as ratios) and keyboard maps (.kbm: size, first and last note, middle note, reference note
// and frequency, octave degree, then a degree or "x" per key). Strict on purpose: a count that lies, a
// number out of range or a line missing refuses the whole file with a one-line reason, so a damaged
// file never half-tunes the instrument. Any thread; holds no state.

#include "voice/TuningTable.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

class ScalaFileReader
{
public:
    // Far beyond any real tuning file (the largest published scales hold about a thousand degrees).
    static constexpr std::size_t maxFileBytes = 64u * 1024u;
    static constexpr int maxDegrees = 2048;
    static constexpr int maxMapSize = 2048;
    static constexpr int maxMappedDegree = 16 * maxDegrees;
    // Degrees further than twenty octaves from the unison describe no playable scale.
    static constexpr double maxDegreeCents = 24000.0;
    static constexpr double lowestReferenceHz = 0.01;
    static constexpr double highestReferenceHz = 100000.0;

    // The scale a text describes, or nothing with the reason in `reason` when it is given.
    static std::optional<ScaleDefinition> readScale (std::string_view text, std::string* reason = nullptr);

    // The keyboard map a text describes, or nothing with the reason. A mapping shorter than its size
    // leaves the keys after it unmapped, as the format allows; a longer one is refused.
    static std::optional<KeyboardMapDefinition> readKeyboardMap (std::string_view text,
                                                                 std::string* reason = nullptr);

    // The bytes as text the state can keep: UTF-8 as it is, anything else read as Latin-1 (as many
    // older tuning files are written); nothing when a control character other than tab or a line end
    // is in them, or they are longer than maxFileBytes.
    static std::optional<std::string> asText (std::string_view bytes, std::string* reason = nullptr);

    // A regular file of at most maxFileBytes, as text (asText). A folder, a FIFO or a device is refused
    // before it is opened.
    static std::optional<std::string> readTextFile (const juce::File& file, std::string* reason = nullptr);
};
