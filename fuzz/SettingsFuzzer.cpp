// Any bytes as the application's settings file, and the same bytes as the escaped device setup
// inside a settings file: the door returns in bounded time, and whatever it keeps is safe for the
// framework's readers that the application then runs on it. The state inside is checked by the state
// door alone here; the processor's tests replay these inputs with the processor's own check.

#include "SettingsUse.h"
#include "io/StateBlobReader.h"

#include <cstdint>

namespace
{
bool isStateDocument (const void* data, int sizeInBytes, juce::String* reason)
{
    return StateBlobReader::read (data, sizeInBytes, "Tolvo", reason).has_value();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 22))
        return 0;
    useSettingsAsTheApplicationDoes (SettingsFileReader::read (data, size, isStateDocument), isStateDocument);

    // The device setup is stored as escaped text: these bytes as that text, when they are UTF-8.
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
    juce::XmlElement document (SettingsFileReader::rootTag);
    auto* entry = document.createNewChildElement (SettingsFileReader::valueTag);
    entry->setAttribute (SettingsFileReader::nameAttribute, "audioSetup");
    entry->setAttribute (SettingsFileReader::valueAttribute, text);
    const auto file = document.toString();
    useSettingsAsTheApplicationDoes (SettingsFileReader::read (file.toRawUTF8(), file.getNumBytesAsUTF8(), isStateDocument),
                                     isStateDocument);
    return 0;
}
