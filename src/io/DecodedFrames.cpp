/*
 * Holds one decoded block and hands it out in pieces. The frames from `start` up to `end` are
 * waiting: `replace` sets both for a new block and returns the buffer to write, while `take` and
 * `skip` move `start` forward.
 */
#include "io/DecodedFrames.h"

#include <algorithm>
#include <cstring>

void DecodedFrames::clearDestination (int* const* destChannels, int numDestChannels, int startOffset,
                                      int numSamples)
{
    for (int ch = 0; ch < numDestChannels; ++ch)
        if (destChannels[ch] != nullptr)
            std::memset (destChannels[ch] + startOffset, 0, sizeof (float) * (size_t) numSamples);
}

// Destination channels beyond the source's last repeat it: stereo into four gives 0, 1, 1, 1. Null
// destinations are passed over.
void DecodedFrames::copyInterleaved (const float* interleaved, int channels, int frames,
                                     int* const* destChannels, int numDestChannels, int startOffset)
{
    for (int ch = 0; ch < numDestChannels; ++ch)
        if (auto* dest = reinterpret_cast<float*> (destChannels[ch]))
            for (int i = 0; i < frames; ++i)
                dest[startOffset + i] = interleaved[(size_t) (i * channels + std::min (ch, channels - 1))];
}

float* DecodedFrames::replace (int blockChannels, int frames)
{
    channels = std::max (1, blockChannels);
    samples.resize ((size_t) (std::max (0, frames) * channels));
    start = 0;
    end = std::max (0, frames);
    // The pointer holds only until the next `replace`, which may reallocate.
    return samples.data();
}

void DecodedFrames::clear()
{
    start = end = 0;
}

void DecodedFrames::skip (int frames)
{
    start = std::min (end, start + std::max (0, frames));
}

int DecodedFrames::take (int* const* destChannels, int numDestChannels, int startOffset, int maxFrames)
{
    const int frames = std::min (waiting(), std::max (0, maxFrames));
    copyInterleaved (samples.data() + (size_t) start * (size_t) channels, channels, frames, destChannels,
                     numDestChannels, startOffset);
    start += frames;
    return frames;
}
