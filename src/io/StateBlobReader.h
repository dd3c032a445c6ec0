#pragma once

// The door for a host's state blob: the framework's binary XML layout, parsed by the outside-text door,
// with the root element the caller expects, no attribute the framework would decode with its own base-64
// reader, and every parameter value read as a finite number. What the blob means beyond that (which
// choices and settings it may hold) is the processor's to check. Any thread; holds no state.

#include <juce_data_structures/juce_data_structures.h>

#include <memory>
#include <optional>

class StateBlobReader
{
public:
    struct Document
    {
        std::unique_ptr<juce::XmlElement> xml; // as the door rebuilt it
        juce::ValueTree tree;                  // the same, with each child's "value" already a number
    };

    // The document a blob holds, or nothing with a one-line reason in `reason` when it is given.
    static std::optional<Document> read (const void* data, int sizeInBytes, const juce::String& rootTag,
                                         juce::String* reason = nullptr);
};
