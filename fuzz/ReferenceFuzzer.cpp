// Any bytes as a reference recording, tried against every format the player reads (WAV, AIFF, FLAC,
// Ogg Vorbis, MP3): a header the check accepts must then read without fault at its start, its middle
// and its end, as the player's seeks would.

#include "io/RecordingHeaderCheck.h"

#include <cstdint>

namespace
{
juce::AudioFormatManager& formats()
{
    static auto* manager = []
    {
        auto* m = new juce::AudioFormatManager();
        RecordingHeaderCheck::registerFormats (*m);
        return m;
    }();
    return *manager;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto stream = std::make_unique<juce::MemoryInputStream> (data, size, false);
    const auto reader = RecordingHeaderCheck::createReader (formats(), std::move (stream));
    if (reader == nullptr)
        return 0;

    constexpr int span = 2048;
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, span);
    const auto length = reader->lengthInSamples;
    for (const auto start : {juce::int64 (0), length / 2, length - span / 2})
        reader->read (&buffer, 0, span, start, true, true);
    return 0;
}
