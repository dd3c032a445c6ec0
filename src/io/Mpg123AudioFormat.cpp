#include "io/Mpg123AudioFormat.h"

#include "io/DecodedFrames.h"

#include <mpg123.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace
{
// The decoder reads from the framework's stream through these callbacks.
ssize_t readFromStream (void* handle, void* buffer, size_t bytes)
{
    auto* stream = static_cast<juce::InputStream*> (handle);
    return (ssize_t) stream->read (buffer, (int) std::min<size_t> (bytes, 1u << 30));
}

off_t seekInStream (void* handle, off_t offset, int whence)
{
    auto* stream = static_cast<juce::InputStream*> (handle);
    juce::int64 target = offset;
    if (whence == SEEK_CUR)
        target += stream->getPosition();
    else if (whence == SEEK_END)
        target += stream->getTotalLength();
    if (target < 0 || !stream->setPosition (target))
        return -1;
    return (off_t) stream->getPosition();
}

class Mpg123Reader : public juce::AudioFormatReader
{
public:
    Mpg123Reader (juce::InputStream* source, mpg123_handle* decoder)
        : AudioFormatReader (source, ReadOnlyMp3Format::formatName), handle (decoder)
    {
    }

    ~Mpg123Reader() override
    {
        mpg123_close (handle);
        mpg123_delete (handle);
    }

    // Opens the stream, fixes the output to 32-bit float at the stream's own rate and channels, and
    // scans it for its true length. False when the bytes hold no MP3 stream.
    bool open()
    {
        // Every rate the decoder knows, as 32-bit float and nothing else, fixed before the first frame.
        mpg123_format_none (handle);
        const long* rates = nullptr;
        size_t rateCount = 0;
        mpg123_rates (&rates, &rateCount);
        for (size_t i = 0; i < rateCount; ++i)
            mpg123_format (handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);

        if (mpg123_replace_reader_handle (handle, readFromStream, seekInStream, nullptr) != MPG123_OK)
            return false;
        if (mpg123_open_handle (handle, input) != MPG123_OK)
            return false;

        long rate = 0;
        int channels = 0, encoding = 0;
        if (mpg123_getformat (handle, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 ||
            channels < 1 || encoding != MPG123_ENC_FLOAT_32)
            return false;
        if (mpg123_scan (handle) != MPG123_OK)
            return false;

        const auto length = mpg123_length (handle);
        if (length < 0)
            return false;

        sampleRate = (double) rate;
        numChannels = (unsigned int) channels;
        lengthInSamples = (juce::int64) length;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        interleaved.assign ((size_t) (chunkFrames * channels), 0.0f); // the only buffer reading needs
        position = -1;                                                // unknown until the first seek
        return true;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        // Zeros wherever the stream has nothing to give: past its end, or after a broken frame.
        DecodedFrames::clearDestination (destChannels, numDestChannels, startOffsetInDestBuffer, numSamples);

        if (startSampleInFile != position)
        {
            if (mpg123_seek (handle, (off_t) startSampleInFile, SEEK_SET) < 0)
            {
                position = -1;
                return true;
            }
            position = startSampleInFile;
        }

        const auto channels = (int) numChannels;
        int done = 0;
        int formatNotices = 0;
        while (done < numSamples)
        {
            const int frames = std::min (numSamples - done, chunkFrames);
            size_t bytes = 0;
            const int result = mpg123_read (handle, reinterpret_cast<unsigned char*> (interleaved.data()),
                                            (size_t) (frames * channels) * sizeof (float), &bytes);
            const int got = (int) (bytes / (sizeof (float) * (size_t) channels));
            DecodedFrames::copyInterleaved (interleaved.data(), channels, got, destChannels, numDestChannels,
                                            startOffsetInDestBuffer + done);
            done += got;
            position += got;
            if (got == 0 && result == MPG123_NEW_FORMAT && ++formatNotices < 4)
                continue;
            if (got == 0 && result != MPG123_OK)
            {
                position = -1;
                break;
            }
        }
        return true;
    }

private:
    static constexpr int chunkFrames = 4096;
    mpg123_handle* handle;
    juce::int64 position = -1;
    std::vector<float> interleaved;
};

bool decoderReady()
{
    static const bool ready = mpg123_init() == MPG123_OK;
    return ready;
}
} // namespace

juce::AudioFormatReader* Mpg123AudioFormat::createReaderFor (juce::InputStream* sourceStream,
                                                             bool deleteStreamIfOpeningFails)
{
    mpg123_handle* decoder = decoderReady() ? mpg123_new (nullptr, nullptr) : nullptr;
    if (decoder != nullptr)
    {
        // Quiet: the decoder would otherwise print its complaints about damaged frames.
        mpg123_param (decoder, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
        auto reader = std::make_unique<Mpg123Reader> (sourceStream, decoder);
        if (reader->open())
            return reader.release();

        // The reader owns the stream from here; keep it if the caller asked to.
        if (!deleteStreamIfOpeningFails)
            reader->input = nullptr;
        return nullptr;
    }

    if (deleteStreamIfOpeningFails)
        delete sourceStream;
    return nullptr;
}
