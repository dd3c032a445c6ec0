#include "io/LibFlacAudioFormat.h"

#include "io/DecodedFrames.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <climits>
#include <cmath>

namespace
{
constexpr const char* flacFormatName = "FLAC file";

class LibFlacReader final : public juce::AudioFormatReader
{
public:
    // The base class takes over the stream and deletes it with the reader. The decoder is null if
    // it could not be allocated, which `open` checks.
    explicit LibFlacReader (juce::InputStream* source)
        : AudioFormatReader (source, flacFormatName), decoder (FLAC__stream_decoder_new())
    {
    }

    ~LibFlacReader() override
    {
        if (decoder != nullptr)
        {
            FLAC__stream_decoder_finish (decoder);
            FLAC__stream_decoder_delete (decoder);
        }
    }

    // Reads the stream's description, checks it, and finds the length: from the description, or by
    // decoding the whole stream when the encoder did not know it. False when the bytes hold no
    // readable FLAC stream.
    bool open()
    {
        if (decoder == nullptr ||
            FLAC__stream_decoder_init_stream (decoder, readBytes, seekBytes, tellBytes, streamLength, atEnd,
                                              takeFrame, takeMetadata, noteError,
                                              this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            return false;
        if (!FLAC__stream_decoder_process_until_end_of_metadata (decoder) || !described)
            return false;
        if (numChannels < 1 || numChannels > FLAC__MAX_CHANNELS || bitsPerSample < 4 || bitsPerSample > 32 ||
            sampleRate <= 0.0)
            return false;

        usesFloatingPointData = true;
        scale = std::ldexp (1.0f, -(int) (bitsPerSample - 1));
        if (lengthInSamples == 0)
        {
            counting = true;
            FLAC__stream_decoder_process_until_end_of_stream (decoder);
            counting = false;
            lengthInSamples = counted;
            if (lengthInSamples == 0 || !FLAC__stream_decoder_reset (decoder))
                return false;
        }
        nextSample = 0;
        bitsPerSample = 32; // delivered as 32-bit float
        position = 0;
        return true;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        // Zeros wherever the stream has nothing to give: past its end, or after a broken frame.
        // Past where the stream gave out, a seek could only give out again: silence, at once.
        if (startSampleInFile >= lengthInSamples || (endedAt >= 0 && startSampleInFile >= endedAt))
        {
            DecodedFrames::clearDestination (destChannels, numDestChannels, startOffsetInDestBuffer, numSamples);
            return true;
        }
        pending.read (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples, position,
                      [this] (juce::int64 sample) { return seekTo (sample); }, [this] { return decodeNext(); });
        return true;
    }

private:
    // Decodes the next frame into `pending`. False at the end of the stream, which is remembered so
    // that later reads there cost nothing; a damaged frame on the way is passed over by the decoder,
    // which finds the next one itself, and its span reads as silence (see frameDecoded).
    bool decodeNext()
    {
        for (int attempts = 0; attempts < maxAttemptsPerFrame && pending.waiting() == 0; ++attempts)
        {
            const bool decoded = FLAC__stream_decoder_process_single (decoder);
            const auto state = FLAC__stream_decoder_get_state (decoder);
            if (!decoded || state == FLAC__STREAM_DECODER_END_OF_STREAM ||
                state == FLAC__STREAM_DECODER_ABORTED)
                break;
        }
        if (pending.waiting() > 0)
            return true;
        if (endedAt < 0 || nextSample < endedAt)
            endedAt = nextSample;
        standNowhere();
        return false;
    }

    // The decoder hands over the frame holding the target, starting at the target itself.
    bool seekTo (juce::int64 target)
    {
        pending.clear();
        nextSample = target; // the decoder hands over the target's frame, from the target on, during the seek
        if (!FLAC__stream_decoder_seek_absolute (decoder, (FLAC__uint64) target))
        {
            // The decoder is left lost after a failed seek; it starts again from the stream's top.
            standNowhere();
            FLAC__stream_decoder_reset (decoder);
            return false;
        }
        position = target;
        return true;
    }

    void standNowhere()
    {
        pending.clear();
        position = -1;
        // libFLAC will not go on decoding after a seek error or an abort until it is flushed.
        FLAC__stream_decoder_flush (decoder);
    }

    FLAC__StreamDecoderWriteStatus frameDecoded (const FLAC__Frame& frame, const FLAC__int32* const buffer[])
    {
        // A frame must match the stream's description: libFLAC hands over as many channel buffers
        // as the frame has, and no more. One that does not is silence of its own length, so the read
        // goes on past it instead of stopping there.
        const int frames = (int) frame.header.blocksize;
        nextSample += frames;
        if (counting)
        {
            counted += frames;
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }

        const int channels = (int) numChannels;
        float* const interleaved = pending.replace (channels, frames);
        if (frame.header.channels != numChannels)
        {
            std::fill (interleaved, interleaved + (size_t) frames * (size_t) channels, 0.0f);
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < frames; ++i)
                interleaved[(size_t) (i * channels + ch)] = (float) buffer[ch][i] * scale;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    void streamDescribed (const FLAC__StreamMetadata& metadata)
    {
        if (metadata.type != FLAC__METADATA_TYPE_STREAMINFO || described)
            return;
        const auto& info = metadata.data.stream_info;
        sampleRate = info.sample_rate;
        numChannels = info.channels;
        bitsPerSample = info.bits_per_sample;
        // A total of 0 means the encoder left the length unknown, and makes `open` count the
        // samples.
        lengthInSamples = (juce::int64) std::min<FLAC__uint64> (info.total_samples, (FLAC__uint64) LLONG_MAX);
        described = true;
    }

    static LibFlacReader& self (void* clientData) { return *static_cast<LibFlacReader*> (clientData); }

    static FLAC__StreamDecoderReadStatus readBytes (const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                                    size_t* bytes, void* clientData)
    {
        // The request is capped to fit `int`. A read of 0 bytes, or a negative result, is reported
        // as the end of the stream.
        const int got = self (clientData).input->read (buffer, (int) std::min<size_t> (*bytes, INT_MAX));
        *bytes = got > 0 ? (size_t) got : 0;
        return *bytes > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE
                          : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }

    static FLAC__StreamDecoderSeekStatus seekBytes (const FLAC__StreamDecoder*, FLAC__uint64 offset,
                                                    void* clientData)
    {
        return offset <= (FLAC__uint64) LLONG_MAX &&
                       self (clientData).input->setPosition ((juce::int64) offset)
                   ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                   : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    }

    static FLAC__StreamDecoderTellStatus tellBytes (const FLAC__StreamDecoder*, FLAC__uint64* offset,
                                                    void* clientData)
    {
        *offset = (FLAC__uint64) self (clientData).input->getPosition();
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static FLAC__StreamDecoderLengthStatus streamLength (const FLAC__StreamDecoder*, FLAC__uint64* length,
                                                         void* clientData)
    {
        const auto total = self (clientData).input->getTotalLength();
        // A negative total means the length is unknown; cast to unsigned it would look like an
        // enormous stream.
        if (total < 0)
            return FLAC__STREAM_DECODER_LENGTH_STATUS_UNSUPPORTED;
        *length = (FLAC__uint64) total;
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }

    static FLAC__bool atEnd (const FLAC__StreamDecoder*, void* clientData)
    {
        return self (clientData).input->isExhausted();
    }

    static FLAC__StreamDecoderWriteStatus takeFrame (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                     const FLAC__int32* const buffer[], void* clientData)
    {
        return self (clientData).frameDecoded (*frame, buffer);
    }

    static void takeMetadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata,
                              void* clientData)
    {
        self (clientData).streamDescribed (*metadata);
    }

    // Damaged frames are skipped by the decoder itself; nothing to add.
    static void noteError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

    FLAC__StreamDecoder* const decoder;
    bool described = false;
    bool counting = false;
    juce::int64 counted = 0;
    float scale = 1.0f;
    juce::int64 position = -1;
    juce::int64 nextSample = 0; // where the next decoded frame belongs
    juce::int64 endedAt = -1;   // where the stream gave out, once it has
    DecodedFrames pending;

    static constexpr int maxAttemptsPerFrame = 100000;
};
} // namespace

LibFlacAudioFormat::LibFlacAudioFormat() : juce::AudioFormat (flacFormatName, ".flac") {}

LibFlacAudioFormat::~LibFlacAudioFormat() = default;

juce::Array<int> LibFlacAudioFormat::getPossibleSampleRates()
{
    return {8000,  11025, 12000, 16000,  22050,  32000,  44100,
            48000, 88200, 96000, 176400, 192000, 352800, 384000};
}

juce::Array<int> LibFlacAudioFormat::getPossibleBitDepths()
{
    // This list does not limit reading: `open` accepts depths from 4 to 32 bits.
    return {16, 24};
}

bool LibFlacAudioFormat::canDoStereo()
{
    return true;
}

bool LibFlacAudioFormat::canDoMono()
{
    return true;
}

bool LibFlacAudioFormat::isCompressed()
{
    return true;
}

// Returns a reader the caller owns, or null. On failure the stream is deleted along with the
// reader unless `input` is set to null first, which leaves it with the caller.
juce::AudioFormatReader* LibFlacAudioFormat::createReaderFor (juce::InputStream* sourceStream,
                                                              bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;
    auto reader = std::make_unique<LibFlacReader> (sourceStream);
    if (reader->open())
        return reader.release();

    // The reader owns the stream from here; keep it if the caller asked to.
    if (!deleteStreamIfOpeningFails)
        reader->input = nullptr;
    return nullptr;
}

juce::AudioFormatWriter* LibFlacAudioFormat::createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                                              const juce::StringPairArray&, int)
{
    // Null tells the caller that no writer is available; this format only reads.
    return nullptr;
}
