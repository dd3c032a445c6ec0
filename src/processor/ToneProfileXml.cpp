/*
 * Turns a ToneProfile into one XML element and back, with numbers and space-separated number lists
 * held as attribute text. Writing picks the version by what the profile uses and leaves out fitted
 * settings that have no value. Reading fills a local profile through small readers that share one
 * problem text; the first failure stops the chain, and the profile is returned only once its own
 * check has passed too. Both directions use the same attribute names, so a field added to one
 * needs its counterpart in the other.
 */
#include "processor/ToneProfileXml.h"

#include "io/XmlGate.h"
#include "engine/ArticulationChoice.h"
#include "engine/ParameterTable.h"
#include "engine/PlayerSettings.h"

#include <charconv>
#include <cmath>
#include <type_traits>

namespace
{
// These names are the stored format: changing one makes the reader miss that attribute in profiles
// already saved. The envelope, dynamicsSlope, lowHarmonics and noise names serve both the profile
// element and its anchors.
constexpr const char* versionAttribute = "version";
constexpr const char* nameAttribute = "name";
constexpr const char* envelopeAttribute = "envelope";
constexpr const char* dynamicsSlopeAttribute = "dynamicsSlope";
constexpr const char* lowHarmonicsAttribute = "lowHarmonics";
constexpr const char* noiseAttribute = "noise";
// Also the id that a4Parameter looks up in parameterTable, so the two have to stay equal.
constexpr const char* a4Attribute = "a4";
constexpr const char* modWheelScaleAttribute = "modWheelScale";
constexpr const char* vibratoAmountAttribute = "vibratoAmount";
constexpr const char* vibratoSpeedAttribute = "vibratoSpeed";
constexpr const char* attackAttribute = "attack";
constexpr const char* attackTimeScaleAttribute = "attackTimeScale";
constexpr const char* onsetBrightnessAttribute = "onsetBrightness";
constexpr const char* anchorTag = "ANCHOR";
constexpr const char* noteAttribute = "note";
constexpr const char* oddEvenAttribute = "oddEven";
constexpr const char* rollOffAttribute = "rollOff";
constexpr const char* levelWanderAttribute = "levelWander";
// The first version holds offsets alone; the second adds the pitch anchors and the attack and onset.
constexpr int firstVersion = 1;

// The wheel's travel stretched or squeezed at most this much either way.
constexpr float maxModWheelScale = 4.0f;
// The upper bound for a stored attack number; a type with a higher value would be written but
// refused on reading.
constexpr int highestAttackType = toInt (AttackType::shortAttack);

// No number the program writes is longer than this; a longer list is refused before it is split.
constexpr int maxCharactersPerNumber = 32;

// Finds the row whose min and max bound a stored a4, so the reader follows the parameter's own
// range. The table is expected to hold such a row: without it a debug build stops at the
// assertion, and a release build goes on with the range of the first row.
const ParameterSpec& a4Parameter()
{
    for (const auto& row : parameterTable)
        if (juce::String (row.id) == a4Attribute)
            return row;
    jassertfalse;
    return parameterTable.front();
}

// std::to_chars gives the shortest text that reads back as the same float and ignores the locale,
// so the decimal mark is a point everywhere. It adds no terminating zero, which is why the length
// is passed on; 40 characters are more than any float needs in this form.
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

// Lets the reader store the reason and return the empty result in one statement; a null reason is
// allowed and drops the text.
std::optional<ToneProfile> refuse (juce::String* reason, const juce::String& why)
{
    if (reason != nullptr)
        *reason = why;
    return std::nullopt;
}

// Reads a list that must hold exactly as many numbers as the array. Numbers are stored as they
// pass, so a failure halfway leaves the earlier ones in values; the callers then give up the whole
// profile.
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
    // Limits the work before splitting: a list of 8 numbers may take up to 256 characters, spaces
    // included.
    if (text.length() > (int) size * maxCharactersPerNumber)
    {
        problem = juce::String ("its ") + name + " list is too long";
        return false;
    }
    // Only a single space separates numbers, and two in a row yield an empty word that counts. For
    // an array of three, "1.5 -2 0" passes, while a second space after 1.5 makes four words and is
    // refused by the count.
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
        // As only spaces split the text, a tab or line break can still cling to a word; comparing
        // it with its trimmed form refuses that.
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

// A number the second version always writes: present, and within lo..hi.
bool readValue (const juce::XmlElement& element, const char* name, float lo, float hi, float& field,
                juce::String& problem)
{
    if (!element.hasAttribute (name))
    {
        problem = juce::String ("it has no ") + name;
        return false;
    }
    const auto number = XmlGate::readNumber (element.getStringAttribute (name));
    // The range test is written as a negated "inside", so a NaN, for which every comparison is
    // false, is refused as well. Both ends of the range are allowed.
    if (!number.has_value() || !(*number >= (double) lo && *number <= (double) hi))
    {
        problem = juce::String ("its ") + name + " is not a number within " + juce::String (lo) + ".." +
                  juce::String (hi);
        return false;
    }
    field = (float) *number;
    return true;
}

// Writes every field of the anchor, including those that are zero, because readAnchor treats each
// attribute as required.
std::unique_ptr<juce::XmlElement> writeAnchor (const ToneProfile::RegisterAnchor& anchor)
{
    auto element = std::make_unique<juce::XmlElement> (anchorTag);
    element->setAttribute (noteAttribute, numberText (anchor.note));
    element->setAttribute (envelopeAttribute, listText (anchor.envelopeOffsetDb));
    element->setAttribute (dynamicsSlopeAttribute, listText (anchor.dynamicsSlopeOffsetDb));
    element->setAttribute (lowHarmonicsAttribute, listText (anchor.lowHarmonicOffsetDb));
    element->setAttribute (noiseAttribute, listText (anchor.noiseOffsetDb));
    element->setAttribute (oddEvenAttribute, listText (anchor.oddEvenDb));
    element->setAttribute (rollOffAttribute, numberText (anchor.topRollOffDbPerOctave));
    element->setAttribute (levelWanderAttribute, numberText (anchor.levelWanderDb));
    return element;
}

// Reads one anchor; index counts from 0 and serves the message alone. With index 2, a missing
// noise list is reported as "pitch anchor 3: it has no noise list".
bool readAnchor (const juce::XmlElement& element, int index, ToneProfile::RegisterAnchor& anchor,
                 juce::String& problem)
{
    // The tag and nesting tests come first, so no attribute of a foreign element is read. They set
    // no problem text themselves, which is why the failure branches below repeat them to choose
    // the message.
    const bool read =
        element.hasTagName (anchorTag) && element.getNumChildElements() == 0 &&
        readValue (element, noteAttribute, ToneProfile::lowestAnchorNote, ToneProfile::highestAnchorNote,
                   anchor.note, problem) &&
        readList (element, envelopeAttribute, anchor.envelopeOffsetDb, problem) &&
        readList (element, dynamicsSlopeAttribute, anchor.dynamicsSlopeOffsetDb, problem) &&
        readList (element, lowHarmonicsAttribute, anchor.lowHarmonicOffsetDb, problem) &&
        readList (element, noiseAttribute, anchor.noiseOffsetDb, problem) &&
        readList (element, oddEvenAttribute, anchor.oddEvenDb, problem) &&
        readValue (element, rollOffAttribute, 0.0f, ToneProfile::maxTopRollOffDbPerOctave,
                   anchor.topRollOffDbPerOctave, problem) &&
        readValue (element, levelWanderAttribute, 0.0f, ToneProfile::maxLevelWanderDb, anchor.levelWanderDb,
                   problem);
    if (read)
        return true;
    if (!element.hasTagName (anchorTag))
        problem = "the profile holds an element <" + element.getTagName().substring (0, 40) + "> that is not an " +
                  anchorTag;
    else if (element.getNumChildElements() > 0)
        problem = "pitch anchor " + juce::String (index + 1) + " holds nested elements";
    else
        problem = "pitch anchor " + juce::String (index + 1) + ": " + problem;
    return false;
}

// Unlike readValue, accepts a missing attribute: the field then stays without a value, matching
// the writer, which omits unset settings. An attribute that is present must be in range.
template <typename Number>
bool readSetting (const juce::XmlElement& element, const char* name, Number min, Number max,
                  std::optional<Number>& field, juce::String& problem)
{
    if (!element.hasAttribute (name))
        return true;
    const auto number = XmlGate::readNumber (element.getStringAttribute (name));
    // An integer setting must also be whole: an attack of 1.5 differs from its floor of 1 and is
    // refused instead of being cut to 1.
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

// Expects a profile that has already been checked, as ToneProfileFile::text does. The lower
// version is written whenever the profile uses nothing of the second.
std::unique_ptr<juce::XmlElement> ToneProfileXml::write (const ToneProfile& profile)
{
    auto element = std::make_unique<juce::XmlElement> (tag);
    const bool second = profile.usesSecondVersion();
    element->setAttribute (versionAttribute, second ? version : firstVersion);
    // The name is UTF-8, and the length passed is in bytes, not characters.
    element->setAttribute (nameAttribute, juce::String::fromUTF8 (profile.name.data(), (int) profile.name.size()));
    element->setAttribute (envelopeAttribute, listText (profile.envelopeOffsetDb));
    element->setAttribute (dynamicsSlopeAttribute, listText (profile.dynamicsSlopeOffsetDb));
    element->setAttribute (lowHarmonicsAttribute, listText (profile.lowHarmonicOffsetDb));
    element->setAttribute (noiseAttribute, listText (profile.noiseOffsetDb));

    const auto& fitted = profile.fitted;
    // The attack type passes through float like the others; a small whole number prints without a
    // decimal part, so it meets the whole-number test on reading.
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
    if (second)
    {
        element->setAttribute (attackTimeScaleAttribute, numberText (profile.attackTimeScale));
        element->setAttribute (onsetBrightnessAttribute, numberText (profile.onsetBrightnessScale));
        // addChildElement takes ownership of the raw pointer, hence the release. The anchors keep
        // their order, and reading appends them in the same order.
        for (const auto& anchor : profile.anchors)
            element->addChildElement (writeAnchor (anchor).release());
    }
    return element;
}

std::optional<ToneProfile> ToneProfileXml::read (const juce::XmlElement& element, juce::String* reason)
{
    if (!element.hasTagName (tag))
        return refuse (reason, "its root element is <" + element.getTagName().substring (0, 40) + ">, not <" + tag + ">");
    // The version is compared as text, so "1.0" does not count as version 1, and a missing
    // attribute is refused.
    const auto versionText = element.getStringAttribute (versionAttribute);
    const bool second = versionText == juce::String (version);
    if (!second && versionText != juce::String (firstVersion))
        return refuse (reason, "the profile is not of version 1 or 2");
    // Anchors belong to the second version only, so any child in a first-version profile is an
    // error rather than something to skip.
    if (!second && element.getNumChildElements() > 0)
        return refuse (reason, "the profile holds nested elements");
    // Counted before any child is read, which bounds the loop that fills the anchors.
    if (element.getNumChildElements() > (int) ToneProfile::maxAnchors)
        return refuse (reason, "the profile has " + juce::String (element.getNumChildElements()) +
                                   " pitch anchors, more than " + juce::String ((int) ToneProfile::maxAnchors));

    ToneProfile profile;
    const auto name = element.getStringAttribute (nameAttribute);
    profile.name = name.toStdString();
    // The limit is in UTF-8 bytes, so an accented letter such as é counts as two. A name of
    // exactly the limit passes.
    if (profile.name.size() > ToneProfile::maxNameBytes)
        return refuse (reason, "the profile's name is longer than " + juce::String ((int) ToneProfile::maxNameBytes) +
                                   " bytes");

    juce::String problem;
    const ParameterSpec& a4Row = a4Parameter();
    auto& fitted = profile.fitted;
    // The four lists are required in both versions, while the five settings may be absent. The
    // wheel scale runs from 1/4 to 4.
    const bool read =
        readList (element, envelopeAttribute, profile.envelopeOffsetDb, problem) &&
        readList (element, dynamicsSlopeAttribute, profile.dynamicsSlopeOffsetDb, problem) &&
        readList (element, lowHarmonicsAttribute, profile.lowHarmonicOffsetDb, problem) &&
        readList (element, noiseAttribute, profile.noiseOffsetDb, problem) &&
        readSetting (element, a4Attribute, a4Row.min, a4Row.max, fitted.a4Hz, problem) &&
        readSetting (element, modWheelScaleAttribute, 1.0f / maxModWheelScale, maxModWheelScale,
                     fitted.modWheelScale, problem) &&
        readSetting (element, vibratoAmountAttribute, PlayerSettings::vibratoAmountRange.min,
                     PlayerSettings::vibratoAmountRange.max, fitted.vibratoAmount, problem) &&
        readSetting (element, vibratoSpeedAttribute, PlayerSettings::vibratoSpeedRange.min,
                     PlayerSettings::vibratoSpeedRange.max, fitted.vibratoSpeed, problem) &&
        readSetting (element, attackAttribute, 0, highestAttackType, fitted.attackType, problem);
    if (!read)
        return refuse (reason, problem);
    // A first-version profile skips this block and keeps the defaults of ToneProfile for these
    // fields, even if the attributes are there.
    if (second)
    {
        if (!readValue (element, attackTimeScaleAttribute, ToneProfile::minTimeScale, ToneProfile::maxTimeScale,
                        profile.attackTimeScale, problem) ||
            !readValue (element, onsetBrightnessAttribute, 0.0f, ToneProfile::maxOnsetBrightnessScale,
                        profile.onsetBrightnessScale, problem))
            return refuse (reason, problem);
        int index = 0;
        for (const auto* child : element.getChildIterator())
        {
            ToneProfile::RegisterAnchor anchor;
            if (!readAnchor (*child, index++, anchor, problem))
                return refuse (reason, problem);
            profile.anchors.push_back (anchor);
        }
    }
    // The same check that guards writing, so a profile accepted here can also be stored again.
    if (const auto other = profile.problem())
        return refuse (reason, juce::String (*other));
    return profile;
}
