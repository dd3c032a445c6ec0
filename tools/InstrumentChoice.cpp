/*
 * Each function constructs its own library for the call and keeps nothing afterwards; a failed
 * lookup lists that same library's names in its refusal.
 */
#include "InstrumentChoice.h"

#include "processor/InstrumentLibrary.h"

std::vector<std::string> InstrumentChoice::names()
{
    std::vector<std::string> all;
    for (const auto& name : InstrumentLibrary().names())
        all.push_back (name.toStdString());
    return all;
}

std::optional<Instrument> InstrumentChoice::find (const std::string& name, juce::String& reason)
{
    const InstrumentLibrary library;
    if (const auto entry = library.find (juce::String::fromUTF8 (name.data(), (int) name.size())))
        return entry->instrument;
    juce::StringArray known;
    for (const auto& each : library.names())
        known.add ("\"" + each + "\"");
    // The unknown name is decoded as UTF-8 and cut to 80 characters, so an overlong argument
    // cannot swamp the list after it.
    reason = "there is no instrument called \"" + juce::String::fromUTF8 (name.data(), (int) name.size()).substring (0, 80) +
             "\": the instruments are " + known.joinIntoString (", ");
    return std::nullopt;
}
