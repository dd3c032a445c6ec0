/*
 * Moves one tone profile between memory and disk, with the XML form left to ToneProfileXml and the
 * size and depth limits handed to XmlGate.
 */
#include "processor/ToneProfileFile.h"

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
    // The gate and the profile reader share `reason`, so a refusal here returns without adding to
    // it.
    const auto xml = XmlGate::parseFile (file, {maxBytes, maxDepth}, XmlGate::StrayText::refuse, reason);
    if (xml == nullptr)
        return std::nullopt;
    return ToneProfileXml::read (*xml, reason);
}

bool ToneProfileFile::write (const juce::File& file, const ToneProfile& profile, juce::String* reason)
{
    // Checked before the disk is touched, because reading asks the same question and would refuse
    // the file.
    if (const auto problem = profile.problem())
    {
        setReason (reason, juce::String (*problem));
        return false;
    }
    const auto text = ToneProfileXml::write (profile)->toString();

    // Beside the target, so the rename stays on one file system and never leaves half a profile.
    juce::TemporaryFile temporary (file);
    // On either failure below, the TemporaryFile's destructor deletes what was left beside the
    // target.
    if (!temporary.getFile().replaceWithText (text, false, false, "\n"))
    {
        setReason (reason, "cannot write beside " + file.getFullPathName());
        return false;
    }
    if (!temporary.overwriteTargetFileWithTemporary())
    {
        setReason (reason, "cannot replace " + file.getFullPathName());
        return false;
    }
    return true;
}
