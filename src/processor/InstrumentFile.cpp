/*
 * Turns instruments into XML and back, refusing whatever it does not know rather than skipping it.
 * Bytes and files enter through XmlGate under the same limits and meet in fromXml, which checks
 * structure first and leaves the instrument's own rules to Instrument::problem(). In the other
 * direction text() builds the XML with toXml, puts it through parse, and hands it to write() only
 * if it is accepted. A refusal comes back as an empty result or false, with a one-line reason
 * where the caller gave a place for it.
 */
#include "processor/InstrumentFile.h"

#include "io/CheckedFileWriter.h"
#include "io/XmlGate.h"
#include "processor/ToneProfileXml.h"

#include <charconv>
#include <cmath>

namespace
{
constexpr const char* versionAttribute = "version";
constexpr const char* nameAttribute = "name";
constexpr const char* lowestNoteAttribute = "lowestNote";
constexpr const char* highestNoteAttribute = "highestNote";
constexpr const char* a4Attribute = "a4";
constexpr const char* fittedFromAttribute = "fittedFrom";
constexpr const char* figureTag = "FIGURE";
constexpr const char* spanAttribute = "span";
constexpr const char* valueAttribute = "value";

// Lets a reader store the reason and return empty in one statement. text() and write() return
// other types, so they call it only for the reason and ignore its result.
std::optional<Instrument> refuse (juce::String* reason, const juce::String& why)
{
    if (reason != nullptr)
        *reason = why;
    return std::nullopt;
}

// Gives the shortest text that reads back as exactly the same double, with a point as decimal sign
// in any locale: 446.0 becomes "446". The longest such text is 24 characters, so the buffer cannot
// run out.
juce::String numberText (double value)
{
    char text[40];
    const auto end = std::to_chars (text, text + sizeof (text), value).ptr;
    // to_chars writes no terminating zero, so the length has to come from its end pointer.
    return juce::String (text, (size_t) (end - text));
}

// The instrument's limits count bytes of UTF-8, so names are held in that form rather than as
// juce::String.
std::string utf8 (const juce::String& text)
{
    return text.toStdString();
}

juce::String fromUtf8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

// A whole MIDI note number, present.
bool readNote (const juce::XmlElement& element, const char* name, int& note, juce::String& problem)
{
    const auto number = XmlGate::readNumber (element.getStringAttribute (name));
    // A missing attribute reads as empty text, so its presence is tested on its own. The floor
    // comparison refuses fractions: 60.5 differs from 60. `note` is written only once everything
    // has passed.
    if (!element.hasAttribute (name) || !number.has_value() || *number < 0.0 || *number > 127.0 ||
        *number != std::floor (*number))
    {
        problem = juce::String ("its ") + name + " is not a MIDI note 0..127";
        return false;
    }
    note = (int) *number;
    return true;
}

// A child's attributes are only the ones it is known by: a version that adds one is not this version.
bool onlyAttributes (const juce::XmlElement& element, std::initializer_list<const char*> known,
                     juce::String& problem)
{
    for (int i = 0; i < element.getNumAttributes(); ++i)
    {
        const auto name = element.getAttributeName (i);
        bool found = false;
        for (const char* k : known)
            found = found || name == k;
        if (!found)
        {
            // The unknown name comes from the file and may be very long, so only its first 40
            // characters go into the reason.
            problem = "<" + element.getTagName() + "> has an attribute \"" + name.substring (0, 40) +
                      "\" this version does not read";
            return false;
        }
    }
    return true;
}

// `index` counts from 0 while the reason counts from 1, so index 0 is reported as "figure 1". A
// missing name or span is read as empty here; Instrument::problem() later refuses the empty name
// and accepts the empty span.
bool readFigure (const juce::XmlElement& element, int index, Instrument::Figure& figure, juce::String& problem)
{
    const auto where = "figure " + juce::String (index + 1);
    if (element.getNumChildElements() > 0)
    {
        problem = where + " holds nested elements";
        return false;
    }
    if (!onlyAttributes (element, {nameAttribute, spanAttribute, valueAttribute}, problem))
        return false;
    const auto value = XmlGate::readNumber (element.getStringAttribute (valueAttribute));
    if (!value.has_value() || std::abs (*value) > Instrument::maxFigureMagnitude)
    {
        problem = where + " has no finite value within +-1e6";
        return false;
    }
    figure.name = utf8 (element.getStringAttribute (nameAttribute));
    figure.span = utf8 (element.getStringAttribute (spanAttribute));
    figure.value = *value;
    return true;
}
} // namespace

// Goes from the outside in: tag, version, attributes, children, then the rules for the whole
// instrument. The first failure ends the read, so a partly filled instrument is never returned.
std::optional<Instrument> InstrumentFile::fromXml (const juce::XmlElement& element, juce::String* reason)
{
    if (!element.hasTagName (tag))
        return refuse (reason, "its root element is <" + element.getTagName().substring (0, 40) + ">, not <" + tag + ">");
    // Compared as text, and before the attributes, so that a file of another version is refused
    // for its version and not for an attribute that version may have added.
    const auto versionText = element.getStringAttribute (versionAttribute);
    if (versionText != juce::String (version))
        return refuse (reason, "it is an instrument of version \"" + versionText.substring (0, 20) +
                                   "\", which this version does not read");

    juce::String problem;
    if (!onlyAttributes (element,
                         {versionAttribute, nameAttribute, lowestNoteAttribute, highestNoteAttribute, a4Attribute,
                          fittedFromAttribute},
                         problem))
        return refuse (reason, problem);

    Instrument instrument;
    // A missing name replaces the struct's default with an empty one, which problem() refuses
    // below, so a nameless file does not pass as "Default".
    instrument.name = utf8 (element.getStringAttribute (nameAttribute));
    instrument.fittedFrom = utf8 (element.getStringAttribute (fittedFromAttribute));
    // A file without an A4 plays at 440 Hz, not at the 446 Hz a new Instrument starts with.
    instrument.a4Hz = Instrument::fittedA4Hz;
    if (!readNote (element, lowestNoteAttribute, instrument.lowestNote, problem) ||
        !readNote (element, highestNoteAttribute, instrument.highestNote, problem))
        return refuse (reason, problem);
    if (element.hasAttribute (a4Attribute))
    {
        const auto a4 = XmlGate::readNumber (element.getStringAttribute (a4Attribute));
        // A coarse bound that keeps the conversion to float in range; problem() checks the
        // parameter's real limits afterwards.
        if (!a4.has_value() || std::abs (*a4) > 1.0e4)
            return refuse (reason, "its a4 is not a number of Hz");
        instrument.a4Hz = (float) *a4;
    }

    int figures = 0;
    for (const auto* child : element.getChildIterator())
    {
        if (child->hasTagName (ToneProfileXml::tag))
        {
            if (instrument.profile.has_value())
                return refuse (reason, "it holds more than one tone profile");
            juce::String why;
            instrument.profile = ToneProfileXml::read (*child, &why);
            if (!instrument.profile.has_value())
                return refuse (reason, "its tone profile is refused: " + why);
        }
        else if (child->hasTagName (figureTag))
        {
            // Tested before the figure is read: with 64 already stored, the 65th is refused
            // without being parsed or added.
            if (figures >= (int) Instrument::maxFigures)
                return refuse (reason, "it has more than " + juce::String ((int) Instrument::maxFigures) + " figures");
            Instrument::Figure figure;
            // The increment hands over the old count as this figure's index and leaves `figures`
            // equal to the number stored once the figure is added.
            if (!readFigure (*child, figures++, figure, problem))
                return refuse (reason, problem);
            instrument.figures.push_back (std::move (figure));
        }
        else
            return refuse (reason, "it holds an element <" + child->getTagName().substring (0, 40) +
                                       "> this version does not read");
    }
    // Needed besides problem(), which accepts an instrument without a profile because the built-in
    // one has none.
    if (!instrument.profile.has_value())
        return refuse (reason, "it holds no tone profile");
    // Covers what single attributes cannot show, such as a lowest note above the highest, and the
    // name, A4 and figure words taken over unchecked above.
    if (const auto why = instrument.problem())
        return refuse (reason, juce::String (*why));
    return instrument;
}

// Checks nothing itself; text() does that around it. An empty source or span is left out, which
// fromXml reads back as empty, while the A4 is always written so the file does not depend on the
// reader's default.
std::unique_ptr<juce::XmlElement> InstrumentFile::toXml (const Instrument& instrument)
{
    auto element = std::make_unique<juce::XmlElement> (tag);
    element->setAttribute (versionAttribute, version);
    element->setAttribute (nameAttribute, fromUtf8 (instrument.name));
    element->setAttribute (lowestNoteAttribute, instrument.lowestNote);
    element->setAttribute (highestNoteAttribute, instrument.highestNote);
    element->setAttribute (a4Attribute, numberText ((double) instrument.a4Hz));
    if (!instrument.fittedFrom.empty())
        element->setAttribute (fittedFromAttribute, fromUtf8 (instrument.fittedFrom));
    for (const auto& figure : instrument.figures)
    {
        auto* child = element->createNewChildElement (figureTag);
        child->setAttribute (nameAttribute, fromUtf8 (figure.name));
        if (!figure.span.empty())
            child->setAttribute (spanAttribute, fromUtf8 (figure.span));
        child->setAttribute (valueAttribute, numberText (figure.value));
    }
    // The parent element takes ownership of the child, hence the release.
    if (instrument.profile.has_value())
        element->addChildElement (ToneProfileXml::write (*instrument.profile).release());
    return element;
}

std::optional<Instrument> InstrumentFile::parse (const void* data, std::size_t size, juce::String* reason)
{
    const auto xml = XmlGate::parse (data, size, {maxBytes, maxDepth}, XmlGate::StrayText::refuse, reason);
    if (xml == nullptr)
        return std::nullopt;
    return fromXml (*xml, reason);
}

std::optional<Instrument> InstrumentFile::read (const juce::File& file, juce::String* reason)
{
    const auto xml = XmlGate::parseFile (file, {maxBytes, maxDepth}, XmlGate::StrayText::refuse, reason);
    if (xml == nullptr)
        return std::nullopt;
    return fromXml (*xml, reason);
}

// Refuses an instrument without a profile first, since problem() would let it through and the
// reader would not. The finished text then goes through parse, so it meets the size and depth
// limits a loaded file meets.
std::optional<std::string> InstrumentFile::text (const Instrument& instrument, juce::String* reason)
{
    if (!instrument.profile.has_value())
    {
        refuse (reason, "the built-in instrument has no tone profile to store");
        return std::nullopt;
    }
    if (const auto why = instrument.problem())
    {
        refuse (reason, juce::String (*why));
        return std::nullopt;
    }
    // The text must read back as the same instrument, or it is not written.
    auto text = toXml (instrument)->toString().toStdString();
    if (!parse (text.data(), text.size(), reason).has_value())
        return std::nullopt;
    return text;
}

bool InstrumentFile::write (const juce::File& file, const Instrument& instrument, juce::String* reason)
{
    // The whole text is made and accepted before the file is touched, so a refused instrument
    // leaves an existing file as it was.
    const auto bytes = text (instrument, reason);
    if (!bytes)
        return false;
    std::string problem;
    if (!CheckedFileWriter::replace (file, bytes->data(), bytes->size(), problem))
    {
        refuse (reason, juce::String (problem));
        return false;
    }
    return true;
}
