// Any bytes as the application's settings file, and the same bytes as the escaped device setup
// inside a settings file: the door returns in bounded time, and whatever it keeps is safe for the
// framework's readers that the application then runs on it.

#include "SettingsUse.h"

#include <cstdint>

namespace
{
// One processor for the whole run: building one per input would cost far more than the input does.
TolvoProcessor& processor()
{
    static auto* instance = new TolvoProcessor();
    return *instance;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 22))
        return 0;
    useSettingsAsTheApplicationDoes (SettingsFileReader::read (data, size), processor());

    // The device setup is stored as escaped text: these bytes as that text, when they are UTF-8.
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
    juce::XmlElement document (SettingsFileReader::rootTag);
    auto* entry = document.createNewChildElement (SettingsFileReader::valueTag);
    entry->setAttribute (SettingsFileReader::nameAttribute, "audioSetup");
    entry->setAttribute (SettingsFileReader::valueAttribute, text);
    const auto file = document.toString();
    useSettingsAsTheApplicationDoes (SettingsFileReader::read (file.toRawUTF8(), file.getNumBytesAsUTF8()),
                                     processor());
    return 0;
}
