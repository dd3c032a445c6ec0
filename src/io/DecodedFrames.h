#pragma once

// The block of frames a recording's decoder handed over and the reader has not yet passed on, kept
// interleaved as 32-bit float; and the two steps every decoding reader takes on the framework's
// destination: clear the part a read must fill (what the decoder cannot give stays silent), and copy
// interleaved frames into it, a mono recording into every channel.

#include <vector>

class DecodedFrames
{
public:
    static void clearDestination (int* const* destChannels, int numDestChannels, int startOffset,
                                  int numSamples);
    static void copyInterleaved (const float* interleaved, int channels, int frames, int* const* destChannels,
                                 int numDestChannels, int startOffset);

    // Room for a new block of `frames` frames of `channels`, which replaces whatever was waiting.
    float* replace (int channels, int frames);
    void clear();
    // Passes over the first `frames` waiting frames (a seek that landed before its target).
    void skip (int frames);

    int waiting() const { return end - start; }
    int blockLength() const { return end; }

    // Copies up to `maxFrames` waiting frames into the destination at `startOffset`; returns how many.
    int take (int* const* destChannels, int numDestChannels, int startOffset, int maxFrames);

    // Fills up to `numSamples` frames of the destination at `startOffset`, calling `decodeNext` for a
    // new block whenever none is waiting, until it returns false; returns how many frames were filled.
    template <typename DecodeNext>
    int fill (int* const* destChannels, int numDestChannels, int startOffset, int numSamples,
              DecodeNext&& decodeNext)
    {
        int done = 0;
        while (done < numSamples && (waiting() > 0 || decodeNext()))
            done += take (destChannels, numDestChannels, startOffset + done, numSamples - done);
        return done;
    }

    // The whole of a decoding reader's read at `startSample`: the destination cleared, a seek with
    // `seekTo` when the read does not follow on from `position` (a failed seek leaves the silence), then
    // `fill`, moving `position` on by what was filled.
    template <typename Position, typename SeekTo, typename DecodeNext>
    void read (int* const* destChannels, int numDestChannels, int startOffset, Position startSample,
               int numSamples, Position& position, SeekTo&& seekTo, DecodeNext&& decodeNext)
    {
        clearDestination (destChannels, numDestChannels, startOffset, numSamples);
        if (startSample != position && !seekTo (startSample))
            return;
        position += fill (destChannels, numDestChannels, startOffset, numSamples, decodeNext);
    }

private:
    std::vector<float> samples;
    int channels = 1;
    int start = 0, end = 0;
};
