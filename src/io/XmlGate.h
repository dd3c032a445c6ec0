#pragma once

// The one door for outside text: state blobs from hosts, the application's settings file and the XML
// values nested inside it. Expat reads the bytes into the program's own tree, within limits of size,
// nesting depth and attributes; processing instructions and comments are skipped, and text where none
// belongs is refused or skipped by the caller's rule. The framework's XML, number and base-64 readers
// only ever see what this door has rebuilt. Any thread; holds no state.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>
#include <optional>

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

    // No element the program writes carries more than a dozen attributes; the framework's tree adds
    // each one by walking the ones before it, so a hostile count would cost quadratic time.
    static constexpr int maxAttributesPerElement = 256;

    // What happens to non-blank text between elements. None of the program's documents holds any.
    enum class StrayText
    {
        refuse, // the whole document is refused
        skip    // the text is dropped and counted
    };

    // One well-formed XML document in valid UTF-8, within the limits, with no document type
    // declaration (no host or framework writes one) and with names of A-Z, a-z, 0-9, _ - . and :
    // only (as the framework's reader takes them), rebuilt as a tree of elements and attributes.
    // Null otherwise, with a one-line reason in `reason` when it is given. `skippedText` counts the
    // runs of text dropped under StrayText::skip.
    static std::unique_ptr<juce::XmlElement> parse (const void* data, std::size_t size, Limits limits,
                                                    StrayText strayText, juce::String* reason = nullptr,
                                                    int* skippedText = nullptr);

    // True when `parse` would accept the bytes with text skipped.
    static bool check (const void* data, std::size_t size, Limits limits, juce::String* reason = nullptr);

    // A state blob in the framework's binary XML layout (magic "VC2!", the text's length, the text),
    // taken exactly as the framework's own reader would take it, and parsed with text refused. Null
    // when the layout or the door refuses it.
    static std::unique_ptr<juce::XmlElement> parseStateBlob (const void* data, int sizeInBytes,
                                                             juce::String* reason = nullptr);

    // A file read through the door: it must be a regular file (a FIFO or a device would block or never
    // end) within the size limit, and its bytes must parse.
    static std::unique_ptr<juce::XmlElement> parseFile (const juce::File& file, Limits limits,
                                                        StrayText strayText, juce::String* reason = nullptr,
                                                        int* skippedText = nullptr);

    // A decimal number, as the framework writes one ("-3.0", "446", "1e-05"), read without the
    // framework's number reader and only when finite; surrounding blanks and a leading '+' are allowed.
    static std::optional<double> readNumber (const juce::String& text);

    // A switch as the framework writes one ("0", "1"; any other number is on), or the words "true" and
    // "false" it also takes.
    static std::optional<bool> readSwitch (const juce::String& text);

    // The framework's base-64 layout of a memory block ("<size>.<characters>"), decoded only when the
    // size is at most `maxBytes` and the characters are exactly the ones that size needs: nothing is
    // allocated for a size the text cannot hold.
    static std::optional<juce::MemoryBlock> decodeBase64Block (const juce::String& text, std::size_t maxBytes,
                                                               juce::String* reason = nullptr);
};
