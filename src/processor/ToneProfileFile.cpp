/*
 * Moves a ToneProfile between disk and memory. Reading passes the file through XmlGate's size and
 * depth limits before ToneProfileXml::read sees the parsed element; writing builds the whole text
 * first and only then has CheckedFileWriter replace the target. The first step that fails ends the
 * call.
 */
#include "processor/ToneProfileFile.h"

#include "io/CheckedFileWriter.h"
#include "io/XmlGate.h"
#include "processor/ToneProfileXml.h"

namespace
{
void setReason (juce::String* reason, const juce::String& why)
{
    if (reason != nullptr)
        *reason = why;
}
} // namespace

std::optional<ToneProfile> ToneProfileFile::read (const juce::File& file, juce::String* reason)
{
    const auto xml = XmlGate::parseFile (file, {maxBytes, maxDepth}, XmlGate::StrayText::refuse, reason);
    if (xml == nullptr)
        return std::nullopt;
    return ToneProfileXml::read (*xml, reason);
}

std::optional<std::string> ToneProfileFile::text (const ToneProfile& profile, juce::String* reason)
{
    // ToneProfileXml::write makes no check of its own, so a profile with a problem has to be
    // stopped here.
    if (const auto problem = profile.problem())
    {
        setReason (reason, juce::String (*problem));
        return std::nullopt;
    }
    return ToneProfileXml::write (profile)->toString().toStdString();
}

bool ToneProfileFile::write (const juce::File& file, const ToneProfile& profile, juce::String* reason)
{
    const auto bytes = text (profile, reason);
    if (!bytes)
        return false;
    std::string problem;
    if (!CheckedFileWriter::replace (file, bytes->data(), bytes->size(), problem))
    {
        setReason (reason, juce::String (problem));
        return false;
    }
    return true;
}
