#include "io/StateBlobReader.h"

#include "io/XmlGate.h"

namespace
{
// The framework's tree would decode an attribute named "base64:..." with its own base-64 reader.
bool hasEncodedAttribute (const juce::XmlElement& element)
{
    for (int i = 0; i < element.getNumAttributes(); ++i)
        if (element.getAttributeName (i).startsWith ("base64:"))
            return true;
    for (const auto* child : element.getChildIterator())
        if (hasEncodedAttribute (*child))
            return true;
    return false;
}

std::optional<StateBlobReader::Document> refuse (juce::String* reason, const juce::String& why)
{
    if (reason != nullptr)
        *reason = why;
    return std::nullopt;
}
} // namespace

std::optional<StateBlobReader::Document> StateBlobReader::read (const void* data, int sizeInBytes,
                                                                const juce::String& rootTag, juce::String* reason)
{
    // A damaged project must never freeze or crash the host: the blob passes the door first, and is
    // refused whole when it fails.
    Document document;
    document.xml = XmlGate::parseStateBlob (data, sizeInBytes, reason);
    if (document.xml == nullptr)
        return std::nullopt;
    if (!document.xml->hasTagName (rootTag))
        return refuse (reason, "its root element is <" + document.xml->getTagName() + ">, not <" + rootTag + ">");
    if (hasEncodedAttribute (*document.xml))
        return refuse (reason, "it has a base-64 attribute, which no " + rootTag + " state holds");

    // Every number is read here, so the framework's number reader never sees outside text. A value
    // that is not a finite number would reach the voice and the room as NaN or infinity and poison
    // every later sample: such a blob is refused whole, like a foreign one.
    document.tree = juce::ValueTree::fromXml (*document.xml);
    for (auto child : document.tree)
    {
        if (!child.hasProperty ("value"))
            continue;
        const auto number = XmlGate::readNumber (child.getProperty ("value").toString());
        if (!number.has_value())
            return refuse (reason, "the value of " + child.getProperty ("id").toString().substring (0, 40) +
                                       " is not a finite number");
        child.setProperty ("value", *number, nullptr);
    }
    return document;
}
