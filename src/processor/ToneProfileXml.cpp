/*
 * Turns a tone profile into a single XML element and back. Writing joins each array of offsets
 * into one text attribute. Reading checks the tag, children, version and name first, then fills a
 * local profile attribute by attribute, and last asks that profile whether it holds together. The
 * first failure ends the read with its reason, so a caller gets a complete profile or none.
 */
#include "processor/ToneProfileXml.h"

#include "io/XmlGate.h"
#include "processor/ArticulationChoice.h"
#include "processor/ParameterTable.h"
#include "processor/SessionState.h"

#include <charconv>
#include <cmath>
#include <type_traits>

namespace
{
constexpr const char* versionAttribute = "version";
constexpr const char* nameAttribute = "name";
constexpr const char* envelopeAttribute = "envelope";
constexpr const char* dynamicsSlopeAttribute = "dynamicsSlope";
constexpr const char* lowHarmonicsAttribute = "lowHarmonics";
constexpr const char* noiseAttribute = "noise";
constexpr const char* a4Attribute = "a4";
constexpr const char* modWheelScaleAttribute = "modWheelScale";
constexpr const char* vibratoAmountAttribute = "vibratoAmount";
constexpr const char* vibratoSpeedAttribute = "vibratoSpeed";
constexpr const char* attackAttribute = "attack";

// The wheel's travel stretched or squeezed at most this much either way.
constexpr float maxModWheelScale = 4.0f;
constexpr int highestAttackType = toInt (AttackType::shortAttack);

// No number the program writes is longer than this; a longer list is refused before it is split.
constexpr int maxCharactersPerNumber = 32;

// The a4 limits come from the parameter table, so a profile cannot bring a tuning outside the
// parameter's own range. The attribute name doubles as the parameter id here: renaming either
// alone breaks the lookup, which then asserts in debug builds and otherwise falls back to the
// first row's limits.
const ParameterSpec& a4Parameter()
{
    for (const auto& row : parameterTable)
        if (juce::String (row.id) == a4Attribute)
            return row;
    jassertfalse;
    return parameterTable.front();
}

// std::to_chars gives the shortest text that reads back as the same float, whatever the locale:
// 0.1f becomes "0.1". It writes no terminating zero, so the length is passed on explicitly.
juce::String numberText (float value)
{
    char text[40];
    const auto end = std::to_chars (text, text + sizeof (text), value).ptr;
    return juce::String (text, (size_t) (end - text));
}

template <std::size_t size>
juce::String listText (const std::array<float, size>& values)
{
    juce::StringArray words;
    for (const float value : values)
        words.add (numberText (value));
    return words.joinIntoString (" ");
}

std::optional<ToneProfile> refuse (juce::String* reason, const juce::String& why)
{
    if (reason != nullptr)
        *reason = why;
    return std::nullopt;
}

// Values are stored as they are read, so a failure partway leaves `values` partly overwritten; the
// caller must then discard the profile.
template <std::size_t size>
bool readList (const juce::XmlElement& element, const char* name, std::array<float, size>& values,
               juce::String& problem)
{
    if (!element.hasAttribute (name))
    {
        problem = juce::String ("it has no ") + name + " list";
        return false;
    }
    const auto text = element.getStringAttribute (name);
    // For a list of 22 the limit is 22 * 32 = 704 characters, separators included.
    if (text.length() > (int) size * maxCharactersPerNumber)
    {
        problem = juce::String ("its ") + name + " list is too long";
        return false;
    }
    // Each single space separates, so a doubled or trailing space yields an empty word and the
    // count no longer matches.
    const auto words = juce::StringArray::fromTokens (text, " ", "");
    if (words.size() != (int) size)
    {
        problem = juce::String ("its ") + name + " list has " + juce::String (words.size()) + " numbers, not " +
                  juce::String ((int) size);
        return false;
    }
    for (int i = 0; i < words.size(); ++i)
    {
        const auto number = XmlGate::readNumber (words[i]);
        // Tabs and line breaks do not separate words above, so they would stay attached to a
        // number; comparing with the trimmed word refuses them.
        if (!number.has_value() || words[i] != words[i].trim() || std::abs (*number) > ToneProfile::maxOffsetDb)
        {
            problem = juce::String ("number ") + juce::String (i + 1) + " of its " + name +
                      " list is not a number of dB within +-40";
            return false;
        }
        values[(size_t) i] = (float) *number;
    }
    return true;
}

// An absent attribute is a success that leaves `field` empty, while a present but bad one is a
// failure. Both bounds are inclusive. `Number` is deduced from the bounds and the field together,
// so their types must agree; with int, a fraction such as 1.5 is refused too.
template <typename Number>
bool readSetting (const juce::XmlElement& element, const char* name, Number min, Number max,
                  std::optional<Number>& field, juce::String& problem)
{
    if (!element.hasAttribute (name))
        return true;
    const auto number = XmlGate::readNumber (element.getStringAttribute (name));
    if (!number.has_value() || *number < (double) min || *number > (double) max ||
        (std::is_integral_v<Number> && *number != std::floor (*number)))
    {
        problem = juce::String ("its ") + name + " is not a number within " + juce::String (min) + ".." +
                  juce::String (max);
        return false;
    }
    field = (Number) *number;
    return true;
}
} // namespace

// Does not check the profile itself; ToneProfileFile::write does that before calling.
std::unique_ptr<juce::XmlElement> ToneProfileXml::write (const ToneProfile& profile)
{
    auto element = std::make_unique<juce::XmlElement> (tag);
    element->setAttribute (versionAttribute, version);
    element->setAttribute (nameAttribute, juce::String::fromUTF8 (profile.name.data(), (int) profile.name.size()));
    element->setAttribute (envelopeAttribute, listText (profile.envelopeOffsetDb));
    element->setAttribute (dynamicsSlopeAttribute, listText (profile.dynamicsSlopeOffsetDb));
    element->setAttribute (lowHarmonicsAttribute, listText (profile.lowHarmonicOffsetDb));
    element->setAttribute (noiseAttribute, listText (profile.noiseOffsetDb));

    const auto& fitted = profile.fitted;
    // The attack type passes through float as well, yet 2 is still written as "2", which the
    // whole-number check accepts on reading.
    const auto setIf = [&element] (const char* name, const auto& value)
    {
        if (value.has_value())
            element->setAttribute (name, numberText ((float) *value));
    };
    setIf (a4Attribute, fitted.a4Hz);
    setIf (modWheelScaleAttribute, fitted.modWheelScale);
    setIf (vibratoAmountAttribute, fitted.vibratoAmount);
    setIf (vibratoSpeedAttribute, fitted.vibratoSpeed);
    setIf (attackAttribute, fitted.attackType);
    return element;
}

std::optional<ToneProfile> ToneProfileXml::read (const juce::XmlElement& element, juce::String* reason)
{
    if (!element.hasTagName (tag))
        return refuse (reason, "its root element is <" + element.getTagName().substring (0, 40) + ">, not <" + tag + ">");
    if (element.getNumChildElements() > 0 || element.getFirstChildElement() != nullptr)
        return refuse (reason, "the profile holds nested elements");
    // Compared as text, so "1.0" is refused just as a missing version is.
    if (element.getStringAttribute (versionAttribute) != juce::String (version))
        return refuse (reason, "the profile is not of version " + juce::String (version));

    ToneProfile profile;
    const auto name = element.getStringAttribute (nameAttribute);
    profile.name = name.toStdString();
    // The limit counts UTF-8 bytes, not characters: an accented letter such as "é" takes two.
    if (profile.name.size() > ToneProfile::maxNameBytes)
        return refuse (reason, "the profile's name is longer than " + juce::String ((int) ToneProfile::maxNameBytes) +
                                   " bytes");

    juce::String problem;
    const ParameterSpec& a4Row = a4Parameter();
    auto& fitted = profile.fitted;
    // The && chain stops at the first failure, so `problem` describes that attribute and later
    // ones are not read. The wheel scale may run from 1/4 = 0.25 to 4.
    const bool read =
        readList (element, envelopeAttribute, profile.envelopeOffsetDb, problem) &&
        readList (element, dynamicsSlopeAttribute, profile.dynamicsSlopeOffsetDb, problem) &&
        readList (element, lowHarmonicsAttribute, profile.lowHarmonicOffsetDb, problem) &&
        readList (element, noiseAttribute, profile.noiseOffsetDb, problem) &&
        readSetting (element, a4Attribute, a4Row.min, a4Row.max, fitted.a4Hz, problem) &&
        readSetting (element, modWheelScaleAttribute, 1.0f / maxModWheelScale, maxModWheelScale,
                     fitted.modWheelScale, problem) &&
        readSetting (element, vibratoAmountAttribute, SessionState::vibratoAmountRange.min,
                     SessionState::vibratoAmountRange.max, fitted.vibratoAmount, problem) &&
        readSetting (element, vibratoSpeedAttribute, SessionState::vibratoSpeedRange.min,
                     SessionState::vibratoSpeedRange.max, fitted.vibratoSpeed, problem) &&
        readSetting (element, attackAttribute, 0, highestAttackType, fitted.attackType, problem);
    if (!read)
        return refuse (reason, problem);
    // Runs once every field is filled, since it judges the profile as a whole.
    if (const auto other = profile.problem())
        return refuse (reason, juce::String (*other));
    return profile;
}
