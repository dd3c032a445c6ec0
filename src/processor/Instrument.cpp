/*
 * Checks an instrument's plain data and prepares its tone for playing. problem() goes through the
 * fields in a fixed order and returns the first reason it meets, taking the A4 limits from the
 * parameter table and leaving the tone's own rules to the profile. playedProfile() does no
 * checking, so its callers run problem() first, as EngineSetup::chooseInstrument does.
 */
#include "processor/Instrument.h"

#include "engine/ParameterTable.h"

#include <juce_core/juce_core.h>

#include <cmath>

namespace
{
const ParameterSpec& a4Row()
{
    // Wrapping the id in a string_view compares the characters; two plain C strings would be
    // compared by address.
    for (const auto& row : parameterTable)
        if (std::string_view (row.id) == "a4")
            return row;
    return parameterTable.front();
}

// An empty word passes, which a figure's span needs; problem() tests separately that its name is
// not empty.
bool isWord (const std::string& word)
{
    if (word.size() > Instrument::maxFigureWordBytes)
        return false;
    for (const char c : word)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == '.'))
            return false;
    return true;
}
} // namespace

Instrument Instrument::builtIn()
{
    return {};
}

bool Instrument::isValidName (const std::string& name)
{
    if (name.empty() || name.size() > maxNameBytes)
        return false;
    if (name.front() == ' ' || name.back() == ' ')
        return false;
    // Without the cast, the bytes of a multi-byte character would be negative where char is
    // signed, and so count as control characters.
    for (const char c : name)
        if ((unsigned char) c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':')
            return false;
    return juce::CharPointer_UTF8::isValidString (name.data(), (int) name.size());
}

std::optional<std::string> Instrument::problem() const
{
    if (!isValidName (name))
        return "its name is empty, longer than " + std::to_string (maxNameBytes) +
               " bytes or holds a character a name cannot";
    if (lowestNote < 0 || highestNote > 127 || lowestNote > highestNote)
        return "its playing range is not two MIDI notes, lowest first";
    if (fittedFrom.size() > maxSourceBytes)
        return "the name of what it was fitted from is longer than " + std::to_string (maxSourceBytes) + " bytes";
    const auto& a4 = a4Row();
    // Written as a negated "within", so that NaN, which fails both comparisons, is refused too.
    if (!(a4Hz >= a4.min && a4Hz <= a4.max))
        return "its A4 is not within " + std::to_string ((int) a4.min) + ".." + std::to_string ((int) a4.max) + " Hz";
    if (figures.size() > maxFigures)
        return "it has more than " + std::to_string (maxFigures) + " figures";
    for (const auto& figure : figures)
        if (figure.name.empty() || !isWord (figure.name) || !isWord (figure.span) || !std::isfinite (figure.value) ||
            std::abs (figure.value) > maxFigureMagnitude)
            return "a figure's name, span or value is not one this version reads";
    if (profile.has_value())
        if (const auto why = profile->problem())
            return "its tone profile: " + *why;
    return std::nullopt;
}

// Works on a copy, so the stored profile keeps its own fitted A4. Without a profile the result is
// empty and carries no A4.
std::optional<ToneProfile> Instrument::playedProfile() const
{
    auto played = profile;
    if (played.has_value())
        played->fitted.a4Hz = a4Hz;
    return played;
}
