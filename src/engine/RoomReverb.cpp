/*
 * Adds a reverberant stereo tail to a mono signal and passes the dry signal through at unity gain.
 * Buffer sizes come first: prepare allocates them, and update derives the pre-delay limit and loop
 * gains from those sizes. process splits a block into chunks, and processChunk takes each through
 * pre-delay, diffusers and the line network. Buffers, positions and dampState carry the tail from
 * one chunk to the next.
 */
#include "engine/RoomReverb.h"

#include "engine/RoomReverbTables.h"

#include <algorithm>
#include <cmath>
#include <numbers>

void RoomReverb::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    preDelaySamples = 0;

    // The extra slot lets a full 200 ms delay coexist with the sample just written: 9601 slots at
    // 48 kHz.
    preDelayBuffer.assign ((size_t) (1 + (std::int64_t) (0.2 * sampleRate)), 0.0f);
    preDelayWrite = 0;

    // Lengths are tuned at 48 kHz and scaled so the room sounds the same at every rate.
    const auto scaledLength = [this] (int lengthAt48k)
    { return (size_t) std::max<std::int64_t> (2, (std::int64_t) (lengthAt48k * sampleRate / 48000.0)); };

    for (size_t i = 0; i < diffusers.size(); ++i)
    {
        diffusers[i].buffer.assign (scaledLength (RoomReverbTables::diffuserLengths[i]), 0.0f);
        diffusers[i].position = 0;
    }

    for (size_t i = 0; i < lines.size(); ++i)
    {
        lines[i].buffer.assign (scaledLength (RoomReverbTables::lineLengths[i]), 0.0f);
        lines[i].position = 0;
    }

    std::size_t shortestLine = lines[0].buffer.size();
    for (const auto& line : lines)
        shortestLine = std::min (shortestLine, line.buffer.size());
    // At 48 kHz the shortest line has 1031 samples, so chunks are 256; at 8 kHz it has 171, and
    // that becomes the limit. The minimum length of 2 keeps this above zero, which process needs
    // to advance.
    chunkLength = (int) std::min<std::size_t> (maxChunk, shortestLine);

    // Must follow the sizing above, since the loop gains depend on the new line lengths.
    update (settings);
    clear();
}

void RoomReverb::update (const ReverbSettings& newSettings)
{
    settings = newSettings;
    const double sr = sampleRate;

    // Never reach outside the pre-delay memory, whatever the requested time.
    const auto maxPreDelay = (std::int64_t) preDelayBuffer.size() - 1;
    const auto requested = (std::int64_t) ((double) settings.preDelayMs * 0.001 * sr);
    preDelaySamples = (std::int32_t) std::clamp<std::int64_t> (requested, 0, std::max<std::int64_t> (0, maxPreDelay));

    const float srFloat = (float) sr;
    // Kept below half the sample rate. At 48 kHz a 7000 Hz corner gives a coefficient of about
    // 0.40.
    const float cornerHz = std::min ((float) (0.45 * sr), settings.dampingHz);
    dampCoeff = std::exp (-2.0f * std::numbers::pi_v<float> * cornerHz / srFloat);

    const float decay = std::max (settings.decaySeconds, 0.1f);
    for (size_t i = 0; i < lines.size(); ++i)
    {
        const float lineSeconds = (float) lines[i].buffer.size() / srFloat;
        // Each pass loses the share of 60 dB that its line's length takes of the decay time, so
        // long and short lines fade together. At 48 kHz, 1031 samples and 3.5 s give about 0.958.
        feedbackGain[i] = std::pow (10.0f, -3.0f * lineSeconds / decay);
    }
}

void RoomReverb::process (const float* in, float* outLeft, float* outRight, int numSamples)
{
    for (int done = 0; done < numSamples;)
    {
        const int count = std::min (numSamples - done, chunkLength);
        processChunk (in + done, outLeft + done, outRight + done, count);
        done += count;
    }
}

void RoomReverb::processChunk (const float* in, float* outLeft, float* outRight, int numSamples)
{
    using namespace RoomReverbTables;
    const auto n = (size_t) numSamples;

    // Pre-delay and diffusion, sample by sample: the all-passes may be shorter than the chunk.
    const auto preDelayLength = (std::int32_t) preDelayBuffer.size();
    for (size_t k = 0; k < n; ++k)
    {
        preDelayBuffer[(size_t) preDelayWrite] = in[k];
        if (++preDelayWrite >= preDelayLength)
            preDelayWrite = 0;

        // Writing comes before reading, so a delay of 0 returns the current sample. The index is
        // never below -preDelayLength, so one wrap is enough.
        auto readIndex = preDelayWrite - 1 - preDelaySamples;
        if (readIndex < 0)
            readIndex += preDelayLength;
        float x = preDelayBuffer[(size_t) readIndex];

        for (auto& diffuser : diffusers)
        {
            const float d = diffuser.buffer[(size_t) diffuser.position];
            // With gain 0.6, an impulse of 1 leaves at once as -0.6, then as 0.64 one buffer
            // length later.
            const float v = x + diffuser.gain * d;
            diffuser.buffer[(size_t) diffuser.position] = v;
            if (++diffuser.position >= (std::int32_t) diffuser.buffer.size())
                diffuser.position = 0;
            x = d - diffuser.gain * v;
        }
        diffused[k] = x;
    }

    // Every line's output over the chunk: the samples written a line length ago.
    for (size_t i = 0; i < numLines; ++i)
    {
        const auto& line = lines[i];
        const auto position = (size_t) line.position;
        // position marks the oldest sample, which is also the next slot to overwrite. Since n
        // never exceeds the line length, the span wraps at most once.
        const auto beforeWrap = std::min (n, line.buffer.size() - position);
        for (size_t k = 0; k < beforeWrap; ++k)
            lineOutputs[k][i] = line.buffer[position + k];
        for (size_t k = beforeWrap; k < n; ++k)
            lineOutputs[k][i] = line.buffer[k - beforeWrap];
    }

    const float wetGain = 2.0f * settings.mix;
    const float damping = dampCoeff;
    std::array<float, numLines> state = dampState;
    std::array<float, numLines> inputGain;
    for (size_t i = 0; i < numLines; ++i)
        inputGain[i] = inputSigns[i] * 0.35f;

    for (size_t k = 0; k < n; ++k)
    {
        // The mean and the three sign-pattern sums are rows of an 8-point Walsh-Hadamard
        // transform: one butterfly stage shares the pairwise sums and differences between them.
        const auto& y = lineOutputs[k];
        const float p0 = y[0] + y[1], p1 = y[2] + y[3], p2 = y[4] + y[5], p3 = y[6] + y[7];
        const float q0 = y[0] - y[1], q1 = y[2] - y[3], q2 = y[4] - y[5], q3 = y[6] - y[7];
        const float lowHalf = p0 + p1, highHalf = p2 + p3;
        // A quarter of the sum is the 2/N factor of an eight-way Householder reflection, which
        // preserves energy: eight ones give 2 here, and each path becomes -1.
        const float mean = 0.25f * (lowHalf + highHalf);
        // These sums spell out the signs by hand, so a change to the output patterns in the tables
        // must be repeated here.
        const float a = (q0 + q1) + (q2 + q3);  // leftSigns
        const float b = (p0 - p1) + (p2 - p3);  // rightSigns
        const float c = lowHalf - highHalf;     // commonSigns

        // Householder reflection, decay gain and damping low-pass on every feedback path.
        auto& lineIn = lineInputs[k];
        for (size_t i = 0; i < numLines; ++i)
        {
            const float v = (y[i] - mean) * feedbackGain[i];
            // Unity gain at DC: damping shortens the highs without raising the loop gain.
            state[i] = v + (state[i] - v) * damping;
            lineIn[i] = state[i] + inputGain[i] * diffused[k];
        }

        // Read before either output is written, because in may be the same buffer as one of them.
        const float x0 = in[k];
        outLeft[k] = x0 + wetGain * (0.78f * a + 0.62f * c);
        outRight[k] = x0 + wetGain * (0.78f * b + 0.62f * c);
    }
    dampState = state;

    for (size_t i = 0; i < numLines; ++i)
    {
        auto& line = lines[i];
        const auto position = (size_t) line.position;
        const auto beforeWrap = std::min (n, line.buffer.size() - position);
        for (size_t k = 0; k < beforeWrap; ++k)
            line.buffer[position + k] = lineInputs[k][i];
        for (size_t k = beforeWrap; k < n; ++k)
            line.buffer[k - beforeWrap] = lineInputs[k][i];
        // Advances only after both the read and write sweeps have used the old position.
        line.position = (std::int32_t) ((position + n) % line.buffer.size());
    }
}

void RoomReverb::clear()
{
    // Positions can stay because an all-zero ring reads the same from any slot.
    std::fill (preDelayBuffer.begin(), preDelayBuffer.end(), 0.0f);
    for (auto& diffuser : diffusers)
        std::fill (diffuser.buffer.begin(), diffuser.buffer.end(), 0.0f);
    for (auto& line : lines)
        std::fill (line.buffer.begin(), line.buffer.end(), 0.0f);
    dampState.fill (0.0f);
}
