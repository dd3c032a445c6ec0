#pragma once

// The check that stands before the framework's XML reader: state blobs from hosts and the application's
// settings file reach it only as one well-formed document in valid UTF-8, of bounded size and nesting
// depth. The framework's reader recurses once per nested element and mishandles some malformed text,
// so anything else is refused whole, in time linear in its size. Any thread; holds no state.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

class XmlGate
{
public:
    struct Limits
    {
        std::size_t maxBytes;
        int maxDepth;
    };

    // A real state is a few hundred bytes and three levels deep; a settings file holds the device
    // setup beside it and stays under a few kilobytes. Both limits leave ample room.
    static constexpr Limits stateLimits{1u << 20, 32};
    static constexpr Limits settingsLimits{4u << 20, 32};

    // True when the bytes are one well-formed XML document in valid UTF-8, within the limits and with
    // no document type declaration (no host or framework writes one). Otherwise false, with a
    // one-line reason in `reason` when it is given.
    static bool check (const void* data, std::size_t size, Limits limits, juce::String* reason = nullptr);

    // A state blob in the framework's binary XML layout (magic "VC2!", the text's length, the text),
    // taken exactly as the framework's own reader would take it, checked, then parsed. Null when the
    // layout or the check refuses it.
    static std::unique_ptr<juce::XmlElement> parseStateBlob (const void* data, int sizeInBytes,
                                                             juce::String* reason = nullptr);

    // A file checked before anything reads it as XML: it must be a regular file (a FIFO or a device
    // would block or never end) within the size limit, and its bytes must pass `check`.
    static bool checkFile (const juce::File& file, Limits limits, juce::String* reason = nullptr);
};
