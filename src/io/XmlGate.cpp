#include "io/XmlGate.h"

#include "io/RegularFile.h"

#include <expat.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace
{
// Expat's events rebuilt as the framework's tree. Children wait in a list of their own until their
// parent ends, then go in front to back: the framework's tree appends a child by walking its siblings,
// which would cost quadratic time on a wide document.
struct TreeBuilder
{
    struct Open
    {
        std::unique_ptr<juce::XmlElement> element;
        std::vector<std::unique_ptr<juce::XmlElement>> children;
    };

    XML_Parser parser = nullptr;
    XmlGate::Limits limits{};
    XmlGate::StrayText strayText = XmlGate::StrayText::refuse;
    std::vector<Open> open;
    std::unique_ptr<juce::XmlElement> root;
    int skippedText = 0;
    const char* refusal = nullptr; // set when the builder itself stops the parser

    void refuse (const char* why)
    {
        if (refusal == nullptr)
        {
            refusal = why;
            XML_StopParser (parser, XML_FALSE);
        }
    }
};

// Element and attribute names of the characters the framework's reader also takes in a name. XML allows
// more (combining marks, for one), which the framework would refuse in a document it wrote itself.
bool isPlainName (const XML_Char* name)
{
    for (auto* c = name; *c != 0; ++c)
        if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '_' ||
              *c == '-' || *c == '.' || *c == ':'))
            return false;
    return true;
}

// Expat may still report an event or two after the builder stopped it (the end of an empty element
// whose start was refused): those are passed over.
void XMLCALL elementStarted (void* userData, const XML_Char* name, const XML_Char** attributes)
{
    auto* builder = static_cast<TreeBuilder*> (userData);
    if (builder->refusal != nullptr)
        return;
    if ((int) builder->open.size() >= builder->limits.maxDepth)
        return builder->refuse ("nested too deeply");
    if (!isPlainName (name))
        return builder->refuse ("a name of other characters than A-Z, a-z, 0-9, _ - . and :");

    auto element = std::make_unique<juce::XmlElement> (juce::String::fromUTF8 (name));
    int count = 0;
    for (auto** pair = attributes; pair[0] != nullptr; pair += 2)
    {
        if (++count > XmlGate::maxAttributesPerElement)
            return builder->refuse ("an element with too many attributes");
        if (!isPlainName (pair[0]))
            return builder->refuse ("a name of other characters than A-Z, a-z, 0-9, _ - . and :");
        element->setAttribute (juce::Identifier (juce::String::fromUTF8 (pair[0])),
                               juce::String::fromUTF8 (pair[1]));
    }
    builder->open.push_back ({std::move (element), {}});
}

void XMLCALL elementEnded (void* userData, const XML_Char*)
{
    auto* builder = static_cast<TreeBuilder*> (userData);
    if (builder->refusal != nullptr || builder->open.empty())
        return;
    auto finished = std::move (builder->open.back());
    builder->open.pop_back();
    for (auto child = finished.children.rbegin(); child != finished.children.rend(); ++child)
        finished.element->prependChildElement (child->release());

    if (builder->open.empty())
        builder->root = std::move (finished.element);
    else
        builder->open.back().children.push_back (std::move (finished.element));
}

// Blanks between elements are layout; anything else is text where none belongs.
void XMLCALL textFound (void* userData, const XML_Char* text, int length)
{
    auto* builder = static_cast<TreeBuilder*> (userData);
    for (int i = 0; i < length; ++i)
    {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            continue;
        if (builder->strayText == XmlGate::StrayText::refuse)
            return builder->refuse ("text where none belongs");
        ++builder->skippedText;
        return;
    }
}

// Entities declared in a document type would be expanded by expat into anything at all.
void XMLCALL doctypeStarted (void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    static_cast<TreeBuilder*> (userData)->refuse ("has a document type declaration");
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

// The framework's own alphabet for memory blocks: six bits a character, least significant bits first.
constexpr char base64Alphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
} // namespace

std::unique_ptr<juce::XmlElement> XmlGate::parse (const void* data, std::size_t size, Limits limits,
                                                  StrayText strayText, juce::String* reason, int* skippedText)
{
    if (size > limits.maxBytes)
    {
        setReason (reason, "larger than " + juce::String ((juce::int64) limits.maxBytes) + " bytes");
        return nullptr;
    }
    if (size == 0 || data == nullptr)
    {
        setReason (reason, "empty");
        return nullptr;
    }

    // The text is taken as UTF-8 whatever its declaration says, as the framework takes it.
    // Processing instructions and comments have no handler, so expat passes over them.
    TreeBuilder builder;
    builder.parser = XML_ParserCreate ("UTF-8");
    if (builder.parser == nullptr)
    {
        setReason (reason, "no memory for the XML reader");
        return nullptr;
    }
    builder.limits = limits;
    builder.strayText = strayText;
    XML_SetUserData (builder.parser, &builder);
    XML_SetElementHandler (builder.parser, elementStarted, elementEnded);
    XML_SetCharacterDataHandler (builder.parser, textFound);
    XML_SetStartDoctypeDeclHandler (builder.parser, doctypeStarted);

    const auto status = XML_Parse (builder.parser, static_cast<const char*> (data), (int) size, XML_TRUE);
    const bool ok = status == XML_STATUS_OK && builder.refusal == nullptr && builder.root != nullptr;
    if (!ok)
    {
        const auto line = (juce::int64) XML_GetCurrentLineNumber (builder.parser);
        const juce::String what = builder.refusal != nullptr
                                      ? juce::String (builder.refusal)
                                      : "not well-formed XML in UTF-8 (" +
                                            juce::String (XML_ErrorString (XML_GetErrorCode (builder.parser))) +
                                            ")";
        setReason (reason, what + " at line " + juce::String (line));
    }
    XML_ParserFree (builder.parser);
    if (!ok)
        return nullptr;

    if (skippedText != nullptr)
        *skippedText = builder.skippedText;
    return std::move (builder.root);
}

bool XmlGate::check (const void* data, std::size_t size, Limits limits, juce::String* reason)
{
    return parse (data, size, limits, StrayText::skip, reason) != nullptr;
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

    return parse (text, length, stateLimits, StrayText::refuse, reason);
}

std::unique_ptr<juce::XmlElement> XmlGate::parseFile (const juce::File& file, Limits limits,
                                                      StrayText strayText, juce::String* reason,
                                                      int* skippedText)
{
    const std::filesystem::path path (file.getFullPathName().toStdString());
    if (const auto refusal = RegularFile::refusal (path))
    {
        setReason (reason, *refusal);
        return nullptr;
    }

    std::error_code error;
    const auto size = std::filesystem::file_size (path, error);
    if (error)
    {
        setReason (reason, "cannot be examined");
        return nullptr;
    }
    if (size > limits.maxBytes)
    {
        setReason (reason, "larger than " + juce::String ((juce::int64) limits.maxBytes) + " bytes");
        return nullptr;
    }

    juce::MemoryBlock contents;
    if (!file.loadFileAsData (contents))
    {
        setReason (reason, "cannot be read");
        return nullptr;
    }
    return parse (contents.getData(), contents.getSize(), limits, strayText, reason, skippedText);
}

std::optional<double> XmlGate::readNumber (const juce::String& text)
{
    const auto trimmed = text.trim().toStdString();
    const char* first = trimmed.data();
    const char* last = first + trimmed.size();
    if (first != last && *first == '+' && last - first > 1 && first[1] != '-')
        ++first;

    double value = 0.0;
    const auto [end, error] = std::from_chars (first, last, value);
    if (first == last || error != std::errc() || end != last || !std::isfinite (value))
        return std::nullopt;
    return value;
}

std::optional<bool> XmlGate::readSwitch (const juce::String& text)
{
    if (text.trim().equalsIgnoreCase ("true"))
        return true;
    if (text.trim().equalsIgnoreCase ("false"))
        return false;
    if (const auto number = readNumber (text))
        return *number != 0.0;
    return std::nullopt;
}

std::optional<juce::MemoryBlock> XmlGate::decodeBase64Block (const juce::String& text, std::size_t maxBytes,
                                                             juce::String* reason)
{
    const auto utf8 = text.toStdString();
    const auto dot = utf8.find ('.');
    std::size_t size = 0;
    const char* digits = utf8.data();
    const auto [end, error] = std::from_chars (digits, digits + (dot == std::string::npos ? 0 : dot), size);
    if (dot == std::string::npos || dot == 0 || error != std::errc() || end != digits + dot)
    {
        setReason (reason, "not a base-64 block: no size before the dot");
        return std::nullopt;
    }
    if (size > maxBytes)
    {
        setReason (reason, "a base-64 block of more than " + juce::String ((juce::int64) maxBytes) + " bytes");
        return std::nullopt;
    }

    const auto characters = utf8.size() - dot - 1;
    if (characters != (size * 8 + 5) / 6)
    {
        setReason (reason, "a base-64 block whose size does not match its text");
        return std::nullopt;
    }

    juce::MemoryBlock block (size, true);
    auto* out = static_cast<std::uint8_t*> (block.getData());
    std::uint32_t bits = 0;
    int bitCount = 0;
    std::size_t written = 0;
    for (std::size_t i = dot + 1; i < utf8.size(); ++i)
    {
        const auto* found = std::strchr (base64Alphabet, utf8[i]);
        if (utf8[i] == 0 || found == nullptr)
        {
            setReason (reason, "a base-64 block with a character outside its alphabet");
            return std::nullopt;
        }
        bits |= (std::uint32_t) (found - base64Alphabet) << bitCount;
        bitCount += 6;
        while (bitCount >= 8 && written < size)
        {
            out[written++] = (std::uint8_t) (bits & 0xff);
            bits >>= 8;
            bitCount -= 8;
        }
    }
    return block;
}
