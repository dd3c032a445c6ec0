#pragma once

// The instrument a tool's --instrument names, looked up among the ones the program lists ("Default",
// the factory's, the player's own), with the refusal a tool prints when the name is none of them.
// Main thread.

#include "processor/Instrument.h"

#include <optional>
#include <string>
#include <vector>

namespace juce
{
class String;
}

class InstrumentChoice
{
public:
    // Every instrument's name, "Default" first, as the tools print them.
    static std::vector<std::string> names();

    // The instrument called `name` (case aside), or nothing with a one-line reason that lists them all.
    static std::optional<Instrument> find (const std::string& name, juce::String& reason);
};
