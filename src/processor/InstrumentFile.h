#pragma once

// An instrument in a small XML file (".tolvoinstrument"), the factory's and the player's alike:
//   <INSTRUMENT version="1" name="Clarinet" lowestNote="50" highestNote="91" a4="440"
//               fittedFrom="...">
//     <FIGURE name="toneDistance" span="low" value="0.13"/>   (any number, up to 64)
//     <PROFILE .../>                                         (exactly one, as the state writes it)
//   </INSTRUMENT>
// Reading is a door for outside data: a regular file within the size limit, through the outside-text
// door, every value checked; anything else (a stray or nested element, a second profile, a number out
// of range, a newer version) refuses the whole file with a one-line reason. Writing replaces the file
// only with a complete copy. Any thread; holds no state.

#include "processor/Instrument.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

class InstrumentFile
{
public:
    static constexpr const char* extension = ".tolvoinstrument";
    static constexpr const char* wildcard = "*.tolvoinstrument";
    static constexpr const char* tag = "INSTRUMENT";
    static constexpr int version = 1;

    // An instrument is a few kilobytes (six anchors of a profile and a few figures) and three levels
    // deep; these limits leave ample room.
    static constexpr std::size_t maxBytes = 256 * 1024;
    static constexpr int maxDepth = 4;

    // The instrument an element holds, or nothing with a one-line reason in `reason` when it is given.
    static std::optional<Instrument> fromXml (const juce::XmlElement& element, juce::String* reason = nullptr);
    static std::unique_ptr<juce::XmlElement> toXml (const Instrument& instrument);

    // The instrument in a file's bytes (the factory's are built into the program), or in a file.
    static std::optional<Instrument> parse (const void* data, std::size_t size, juce::String* reason = nullptr);
    static std::optional<Instrument> read (const juce::File& file, juce::String* reason = nullptr);

    // What `write` puts in a file, or nothing with the reason when the instrument cannot be stored
    // (the built-in instrument, which has no profile, is never a file).
    static std::optional<std::string> text (const Instrument& instrument, juce::String* reason = nullptr);

    // Writes the instrument to `file`; false with a one-line reason when it cannot, the old file kept.
    static bool write (const juce::File& file, const Instrument& instrument, juce::String* reason = nullptr);
};
