/*
 * Turns a settings document into key-value text, rewriting each recognised value in one canonical
 * form. Both entry points parse through XmlGate and hand the tree to readDocument, which looks up
 * each entry's kind and lets readValue pick the matching reader. A Reading then goes either to the
 * values or, as a phrase, to the ignored list, so one bad entry does not stop the others.
 */
#include "io/SettingsFileReader.h"

#include "io/XmlGate.h"

#include <cmath>

namespace
{
const auto singleLine = juce::XmlElement::TextFormat().singleLine().withoutHeader();

// The framework's standalone holder and window keep these; any other key is kept as it was written.
enum class Kind
{
    state,       // "filterState": a state blob in base 64
    deviceSetup, // "audioSetup": an XML element, stored as a child or as escaped text
    coordinate,  // "windowX", "windowY": whole pixels
    flag,        // "shouldMuteInput": 0 or 1
    text
};

struct Key
{
    const char* name;
    Kind kind;
    const char* description; // what the user is told was left out
};

// The four window keys share one description, so that their refusals can merge into a single
// phrase.
constexpr Key knownKeys[] = {
    {"filterState", Kind::state, "the instrument's state"},
    {"audioSetup", Kind::deviceSetup, "the audio and MIDI device setup"},
    {"windowX", Kind::coordinate, "the window's position"},
    {"windowY", Kind::coordinate, "the window's position"},
    {"windowFrameX", Kind::coordinate, "the window's position"},
    {"windowFrameY", Kind::coordinate, "the window's position"},
    {"shouldMuteInput", Kind::flag, "the input muting switch"},
};

// The comparison is case-sensitive. An unlisted name gets the text kind, which readValue never
// refuses, so its empty description never reaches the user.
const Key& keyFor (const juce::String& name)
{
    static constexpr Key other{"", Kind::text, ""};
    for (const auto& key : knownKeys)
        if (name == key.name)
            return key;
    return other;
}

// No screen is a million pixels wide; anything larger is damage.
constexpr double maxCoordinate = 1.0e6;

struct Reading
{
    bool ok;
    juce::String value;
    juce::String reason;
};

Reading readState (const juce::String& text, SettingsFileReader::StateCheck isState)
{
    juce::String reason;
    // The blob's header and terminator around the largest text the state door takes.
    const auto blob = XmlGate::decodeBase64Block (text, XmlGate::stateLimits.maxBytes + 16, &reason);
    if (!blob.has_value())
        return {false, {}, reason};
    // Runs only on bytes that decoded, and is called without a null test, so callers must supply a
    // check.
    if (!isState (blob->getData(), (int) blob->getSize(), &reason))
        return {false, {}, reason};
    // Encoded afresh from the decoded bytes, so the stored text does not depend on how the file
    // spelled it.
    return {true, blob->toBase64Encoding(), {}};
}

Reading readDeviceSetup (const juce::XmlElement* child, const juce::String& text)
{
    // A child element wins over the attribute; it was already parsed with the document, so it is
    // only written out again.
    if (child != nullptr)
        return {true, child->toString (singleLine), {}};
    if (text.isEmpty())
        return {true, {}, {}}; // the holder's own way of saying "the default devices"

    juce::String reason;
    const auto utf8 = text.toStdString();
    // Stray text refuses the setup here, while the enclosing document merely skips it and reports
    // it.
    const auto xml = XmlGate::parse (utf8.data(), utf8.size(), XmlGate::settingsLimits,
                                     XmlGate::StrayText::refuse, &reason);
    if (xml == nullptr)
        return {false, {}, reason};
    return {true, xml->toString (singleLine), {}};
}

Reading readCoordinate (const juce::String& text)
{
    const auto number = XmlGate::readNumber (text);
    // The range test keeps the cast to int below within bounds, and the floor test also refuses
    // NaN, which equals nothing. For example, -8 passes, 120.5 fails because its floor is 120, and
    // 1000001 is too large.
    if (!number.has_value() || std::abs (*number) > maxCoordinate || *number != std::floor (*number))
        return {false, {}, "not a whole number of pixels"};
    return {true, juce::String ((int) *number), {}};
}

Reading readFlag (const juce::String& text)
{
    if (const auto on = XmlGate::readSwitch (text))
        return {true, *on ? "1" : "0", {}};
    return {false, {}, "neither 0 nor 1"};
}

Reading readValue (Kind kind, const juce::XmlElement& entry, SettingsFileReader::StateCheck isState)
{
    const auto* child = entry.getFirstChildElement();
    const auto text = entry.getStringAttribute (SettingsFileReader::valueAttribute);
    switch (kind)
    {
        case Kind::state: return readState (text, isState);
        case Kind::deviceSetup: return readDeviceSetup (child, text);
        case Kind::coordinate: return readCoordinate (text);
        case Kind::flag: return readFlag (text);
        case Kind::text: break;
    }
    // Reached only by the text kind: a nested element is flattened to one line, otherwise the
    // attribute is passed on unchanged.
    return {true, child != nullptr ? child->toString (singleLine) : text, {}};
}
} // namespace

namespace
{
// The parts of a parsed settings document, or the reason it gave none.
SettingsFileReader::Result readDocument (const juce::XmlElement* xml, const juce::String& reason, int skippedText,
                                         SettingsFileReader::StateCheck isState)
{
    SettingsFileReader::Result result;
    if (xml == nullptr)
    {
        result.ignored.add ("the whole file (" + reason + ")");
        return result;
    }
    if (!xml->hasTagName (SettingsFileReader::rootTag))
    {
        result.ignored.add ("the whole file (its root element is <" + xml->getTagName().substring (0, 40) +
                            ">, not <" + SettingsFileReader::rootTag + ">)");
        return result;
    }
    if (skippedText > 0)
        result.ignored.add ("text that belongs to no setting");

    // When a name repeats, the last readable value wins; a later unreadable one is reported but
    // leaves the earlier value in place. Equal phrases are added once: windowX at 12.5 and windowY
    // at 7.25 give one complaint about the window's position.
    for (const auto* entry : xml->getChildWithTagNameIterator (SettingsFileReader::valueTag))
    {
        const auto name = entry->getStringAttribute (SettingsFileReader::nameAttribute);
        if (name.isEmpty())
            continue; // the framework's own reader passes over these too

        const auto& key = keyFor (name);
        const auto reading = readValue (key.kind, *entry, isState);
        if (reading.ok)
            result.values.set (name, reading.value);
        else
            result.ignored.addIfNotAlreadyThere (juce::String (key.description) + " (" + reading.reason + ")");
    }
    return result;
}
} // namespace

SettingsFileReader::Result SettingsFileReader::read (const void* data, std::size_t size, StateCheck isState)
{
    juce::String reason;
    int skippedText = 0;
    const auto xml =
        XmlGate::parse (data, size, XmlGate::settingsLimits, XmlGate::StrayText::skip, &reason, &skippedText);
    return readDocument (xml.get(), reason, skippedText, isState);
}

SettingsFileReader::Result SettingsFileReader::readFile (const juce::File& file, StateCheck isState)
{
    // Returns before parsing, since a failed parse would be reported as the whole file being
    // ignored.
    if (!file.exists())
        return {};

    juce::String reason;
    int skippedText = 0;
    const auto xml =
        XmlGate::parseFile (file, XmlGate::settingsLimits, XmlGate::StrayText::skip, &reason, &skippedText);
    return readDocument (xml.get(), reason, skippedText, isState);
}
