/*
 * Opens recordings through the format manager and passes on a reader only when its header is
 * plausible. Both createReader overloads end in the same check of channels, rate and length,
 * measured against the size of the source in bytes. A refusal returns null or false and, if the
 * caller gave a string, puts the cause there. The formats must be registered with the manager
 * first.
 */
#include "processor/RecordingHeaderCheck.h"

#if !JUCE_WINDOWS
    #include "processor/Mpg123AudioFormat.h"
#endif

#include <cmath>
#include <filesystem>
#include <system_error>

namespace
{
void setReason (juce::String* reason, const juce::String& text)
{
    if (reason != nullptr)
        *reason = text;
}

// WAV and AIFF hold their samples uncompressed: the length must fit the bytes exactly.
bool isUncompressed (const juce::AudioFormatReader& reader)
{
    const auto name = reader.getFormatName();
    return name == juce::WavAudioFormat().getFormatName() || name == juce::AiffAudioFormat().getFormatName();
}
} // namespace

void RecordingHeaderCheck::registerFormats (juce::AudioFormatManager& formats)
{
    formats.registerBasicFormats();
#if !JUCE_WINDOWS
    // The manager owns the format from here on; false means it does not become the default format.
    formats.registerFormat (new Mpg123AudioFormat(), false);
#endif
}

bool RecordingHeaderCheck::accepts (const juce::AudioFormatReader& reader, juce::int64 totalBytes,
                                    juce::String* reason)
{
    if (reader.numChannels < 1 || reader.numChannels > maxChannels)
    {
        setReason (reason, juce::String (reader.numChannels) + " channels (the player takes 1 to " +
                               juce::String (maxChannels) + ")");
        return false;
    }

    const double rate = reader.sampleRate;
    // NaN compares false with both limits, so it needs the finite test. The rate must pass before
    // the length check multiplies by it.
    if (!std::isfinite (rate) || rate < minSampleRate || rate > maxSampleRate)
    {
        setReason (reason,
                   "a sample rate of " + juce::String (rate, 0) + " Hz (the player takes 8 to 384 kHz)");
        return false;
    }

    const auto frames = reader.lengthInSamples;
    if (frames < 0 || (double) frames > maxSeconds * rate)
    {
        setReason (reason, "a length of more than 24 hours");
        return false;
    }

    // The fewest bytes a frame can take. 16-bit stereo PCM needs 2 * 2 = 4, so a claim of 1000
    // frames needs 4000 bytes. Compressed formats have no fixed size, so the limit is the most
    // frames one byte may stand for.
    const double bytesPerFrame = isUncompressed (reader)
                                     ? (double) reader.numChannels * std::max (1u, reader.bitsPerSample / 8u)
                                     : 1.0 / maxFramesPerCompressedByte;
    // The product is taken in doubles, so a huge claimed length cannot overflow an integer. A
    // negative total, as from a stream of unknown length, counts as 0 and leaves room for an empty
    // recording only.
    if ((double) frames * bytesPerFrame > (double) std::max<juce::int64> (0, totalBytes))
    {
        setReason (reason,
                   "a header that claims " + juce::String (frames) + " samples, more than the file holds");
        return false;
    }
    return true;
}

std::unique_ptr<juce::AudioFormatReader>
RecordingHeaderCheck::createReader (juce::AudioFormatManager& formats, const juce::File& file,
                                    juce::String* reason)
{
    // Only a regular file: a FIFO or a device would block the reader or never end.
    std::error_code error;
    const std::filesystem::path path (file.getFullPathName().toStdString());
    // Passing the error code keeps a failed lookup from throwing; it then counts as not regular.
    if (!std::filesystem::is_regular_file (path, error))
    {
        setReason (reason, std::filesystem::exists (path, error) ? "not a regular file" : "no such file");
        return nullptr;
    }

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
    {
        setReason (reason, "not a WAV, AIFF, FLAC, Ogg or MP3 recording");
        return nullptr;
    }
    // On refusal the unique_ptr deletes the reader, which closes the file.
    if (!accepts (*reader, file.getSize(), reason))
        return nullptr;
    return reader;
}

std::unique_ptr<juce::AudioFormatReader>
RecordingHeaderCheck::createReader (juce::AudioFormatManager& formats,
                                    std::unique_ptr<juce::InputStream> stream, juce::String* reason)
{
    if (stream == nullptr)
    {
        setReason (reason, "nothing to read");
        return nullptr;
    }
    // Read before the move below, which gives the stream away.
    const auto totalBytes = stream->getTotalLength();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (stream)));
    if (reader == nullptr)
    {
        setReason (reason, "not a WAV, AIFF, FLAC, Ogg or MP3 recording");
        return nullptr;
    }
    if (!accepts (*reader, totalBytes, reason))
        return nullptr;
    return reader;
}
