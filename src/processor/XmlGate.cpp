#include "processor/XmlGate.h"

#include <expat.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace
{
struct ParseWatch
{
    XML_Parser parser = nullptr;
    int depth = 0;
    int maxDepth = 0;
    const char* refusal = nullptr; // set when the watch itself stops the parser
};

void XMLCALL elementStarted (void* userData, const XML_Char*, const XML_Char**)
{
    auto* watch = static_cast<ParseWatch*> (userData);
    if (++watch->depth > watch->maxDepth && watch->refusal == nullptr)
    {
        watch->refusal = "nested too deeply";
        XML_StopParser (watch->parser, XML_FALSE);
    }
}

void XMLCALL elementEnded (void* userData, const XML_Char*)
{
    --static_cast<ParseWatch*> (userData)->depth;
}

// Entities declared in a document type would be expanded again by the framework's own reader.
void XMLCALL doctypeStarted (void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    auto* watch = static_cast<ParseWatch*> (userData);
    if (watch->refusal == nullptr)
    {
        watch->refusal = "has a document type declaration";
        XML_StopParser (watch->parser, XML_FALSE);
    }
}

void setReason (juce::String* reason, const juce::String& text)
{
    if (reason != nullptr)
        *reason = text;
}

std::uint32_t littleEndian32 (const std::uint8_t* bytes)
{
    return (std::uint32_t) bytes[0] | ((std::uint32_t) bytes[1] << 8) | ((std::uint32_t) bytes[2] << 16) |
           ((std::uint32_t) bytes[3] << 24);
}

constexpr std::uint32_t binaryXmlMagic = 0x21324356; // "VC2!"
} // namespace

bool XmlGate::check (const void* data, std::size_t size, Limits limits, juce::String* reason)
{
    if (size > limits.maxBytes)
    {
        setReason (reason, "larger than " + juce::String ((juce::int64) limits.maxBytes) + " bytes");
        return false;
    }
    if (size == 0 || data == nullptr)
    {
        setReason (reason, "empty");
        return false;
    }

    // The text is taken as UTF-8 whatever its declaration says, as the framework takes it.
    ParseWatch watch;
    watch.parser = XML_ParserCreate ("UTF-8");
    if (watch.parser == nullptr)
    {
        setReason (reason, "no memory for the XML check");
        return false;
    }
    watch.maxDepth = limits.maxDepth;
    XML_SetUserData (watch.parser, &watch);
    XML_SetElementHandler (watch.parser, elementStarted, elementEnded);
    XML_SetStartDoctypeDeclHandler (watch.parser, doctypeStarted);

    const auto status = XML_Parse (watch.parser, static_cast<const char*> (data), (int) size, XML_TRUE);
    bool ok = status == XML_STATUS_OK && watch.refusal == nullptr;
    if (!ok)
    {
        const auto line = (juce::int64) XML_GetCurrentLineNumber (watch.parser);
        const juce::String what = watch.refusal != nullptr
                                      ? juce::String (watch.refusal)
                                      : "not well-formed XML in UTF-8 (" +
                                            juce::String (XML_ErrorString (XML_GetErrorCode (watch.parser))) +
                                            ")";
        setReason (reason, what + " at line " + juce::String (line));
    }
    XML_ParserFree (watch.parser);
    return ok;
}

std::unique_ptr<juce::XmlElement> XmlGate::parseStateBlob (const void* data, int sizeInBytes,
                                                           juce::String* reason)
{
    // The header as the framework reads it: more than 8 bytes, the magic, and a length that is neither
    // 0 nor has its top bit set; the text is at most the bytes that follow.
    const auto* bytes = static_cast<const std::uint8_t*> (data);
    if (bytes == nullptr || sizeInBytes <= 8 || littleEndian32 (bytes) != binaryXmlMagic)
    {
        setReason (reason, "not a state blob");
        return nullptr;
    }
    const auto claimed = littleEndian32 (bytes + 4);
    if (claimed == 0 || (claimed & 0x80000000u) != 0)
    {
        setReason (reason, "not a state blob");
        return nullptr;
    }

    const auto* text = reinterpret_cast<const char*> (bytes + 8);
    auto length = std::min ((std::size_t) claimed, (std::size_t) sizeInBytes - 8);
    // The framework's text ends at the first zero byte (the blob's own terminator when the length
    // field claims more than the text).
    if (const auto* zero = static_cast<const char*> (std::memchr (text, 0, length)))
        length = (std::size_t) (zero - text);

    if (!check (text, length, stateLimits, reason))
        return nullptr;

    // Bounded by both ends: the framework's own reader of the blob counts characters against a byte
    // count and may read past the end of a text without its terminator.
    return juce::parseXML (
        juce::String (juce::CharPointer_UTF8 (text), juce::CharPointer_UTF8 (text + length)));
}

bool XmlGate::checkFile (const juce::File& file, Limits limits, juce::String* reason)
{
    std::error_code error;
    const std::filesystem::path path (file.getFullPathName().toStdString());
    const auto status = std::filesystem::status (path, error);
    if (error || !std::filesystem::is_regular_file (status))
    {
        setReason (reason, error ? juce::String ("cannot be examined") : juce::String ("not a regular file"));
        return false;
    }

    const auto size = std::filesystem::file_size (path, error);
    if (error)
    {
        setReason (reason, "cannot be examined");
        return false;
    }
    if (size > limits.maxBytes)
    {
        setReason (reason, "larger than " + juce::String ((juce::int64) limits.maxBytes) + " bytes");
        return false;
    }

    juce::MemoryBlock contents;
    if (!file.loadFileAsData (contents))
    {
        setReason (reason, "cannot be read");
        return false;
    }
    return check (contents.getData(), contents.getSize(), limits, reason);
}
