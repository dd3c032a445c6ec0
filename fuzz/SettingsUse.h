#pragma once

// The settings as the application then uses them: the framework's standalone holder parses the
// device setup with the framework's XML reader, decodes the state with its base-64 reader and hands
// it to the processor, and the window reads its position with the framework's number reader. Values
// the settings door let through must be safe for all of these; shared by the settings fuzz target
// and the tests that replay its finds.

#include "io/SettingsFileReader.h"

#include <cstdlib>

inline void useSettingsAsTheApplicationDoes (const SettingsFileReader::Result& settings,
                                             SettingsFileReader::StateCheck isState)
{
    const auto& values = settings.values;
    if (values.containsKey ("audioSetup") && values["audioSetup"].isNotEmpty() &&
        juce::parseXML (values["audioSetup"]) == nullptr)
        std::abort(); // the door kept a device setup the framework cannot read
    if (values.containsKey ("filterState"))
    {
        juce::MemoryBlock state;
        if (!state.fromBase64Encoding (values["filterState"]) || !isState (state.getData(), (int) state.getSize(), nullptr))
            std::abort(); // the door kept a state the state check refuses
    }
    for (const auto* coordinate : {"windowX", "windowY"})
        if (values.containsKey (coordinate) && juce::String (values[coordinate].getIntValue()) != values[coordinate])
            std::abort(); // not the whole number the framework reads back
}
