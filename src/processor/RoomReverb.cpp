/*
 * Turns one input channel into two outputs, adding a reverberant tail to the unchanged dry signal.
 * Each sample passes through a pre-delay ring and the diffusers in series, then feeds parallel
 * delay lines whose mixed, damped outputs return to their own inputs. The buffers have to be sized
 * by prepare before process runs, since process indexes them unchecked. update only recomputes
 * delays and coefficients, so a ringing tail survives a change of settings.
 */
#include "processor/RoomReverb.h"

#include "processor/RoomReverbTables.h"

#include <algorithm>
#include <cmath>

void RoomReverb::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    preDelaySamples = 0;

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

    // Needs the buffers sized above, because the pre-delay limit and each line's gain come from
    // their lengths.
    update (settings);
    clear();
}

void RoomReverb::update (const ReverbSettings& newSettings)
{
    settings = newSettings;
    const double sr = sampleRate;

    // Never reach outside the pre-delay memory, whatever the requested time.
    const auto maxPreDelay = (std::int64_t) preDelayBuffer.size() - 1;
    // At 48 kHz the ring holds 9601 samples, so a request of 250 ms (12000 samples) is held to
    // 9600.
    const auto requested = (std::int64_t) ((double) settings.preDelayMs * 0.001 * sr);
    preDelaySamples = (std::int32_t) std::clamp<std::int64_t> (requested, 0, std::max<std::int64_t> (0, maxPreDelay));

    const float srFloat = (float) sr;
    // The corner stays below half the sample rate; a lower corner brings the coefficient nearer 1
    // and darkens the tail.
    const float cornerHz = std::min ((float) (0.45 * sr), settings.dampingHz);
    dampCoeff = std::exp (-2.0f * 3.14159265358979f * cornerHz / srFloat);

    const float decay = std::max (settings.decaySeconds, 0.1f);
    for (size_t i = 0; i < lines.size(); ++i)
    {
        // Longer lines lose more per pass, so the gain falls equally per second in each. With a
        // decay of 2 s, a 0.05 s line gets about 0.84, and its 40 passes multiply to 0.001 (-60
        // dB).
        const float lineSeconds = (float) lines[i].buffer.size() / srFloat;
        feedbackGain[i] = std::pow (10.0f, -3.0f * lineSeconds / decay);
    }
}

void RoomReverb::process (const float* in, float* outLeft, float* outRight, int numSamples)
{
    using namespace RoomReverbTables;

    const auto preDelayLength = (std::int32_t) preDelayBuffer.size();
    const float wetGain = 2.0f * settings.mix;

    for (int k = 0; k < numSamples; ++k)
    {
        const float x0 = in[k];

        // Pre-delay.
        preDelayBuffer[(size_t) preDelayWrite] = x0;
        if (++preDelayWrite >= preDelayLength)
            preDelayWrite = 0;

        // The write position has already moved on, so a delay of 0 reads the sample just stored.
        // The delay is below the ring's length, so one wrap is enough.
        auto readIndex = preDelayWrite - 1 - preDelaySamples;
        if (readIndex < 0)
            readIndex += preDelayLength;
        float x = preDelayBuffer[(size_t) readIndex];

        // Diffusion.
        for (auto& diffuser : diffusers)
        {
            // The slot holds the diffuser's oldest value, read before it is overwritten, so the
            // buffer's length is the delay.
            const float d = diffuser.buffer[(size_t) diffuser.position];
            const float v = x + diffuser.gain * d;
            diffuser.buffer[(size_t) diffuser.position] = v;
            if (++diffuser.position >= (std::int32_t) diffuser.buffer.size())
                diffuser.position = 0;
            x = d - diffuser.gain * v;
        }

        // The network: read every line, form the output sums, then feed back through the
        // Householder reflection, the decay gain and the damping low-pass.
        std::array<float, numLines> y;
        float sum = 0.0f;
        for (size_t i = 0; i < lines.size(); ++i)
        {
            y[i] = lines[i].buffer[(size_t) lines[i].position];
            sum += y[i];
        }
        const float mean = 0.25f * sum;

        float a = 0.0f, b = 0.0f, c = 0.0f;
        for (size_t i = 0; i < lines.size(); ++i)
        {
            a += leftSigns[i] * y[i];
            b += rightSigns[i] * y[i];
            c += commonSigns[i] * y[i];
        }

        for (size_t i = 0; i < lines.size(); ++i)
        {
            // All lines were read before any is written here, so each one's feedback uses the same
            // moment's mean.
            const float v = (y[i] - mean) * feedbackGain[i];
            dampState[i] = v + (dampState[i] - v) * dampCoeff;

            auto& line = lines[i];
            line.buffer[(size_t) line.position] = dampState[i] + inputSigns[i] * 0.35f * x;
            if (++line.position >= (std::int32_t) line.buffer.size())
                line.position = 0;
        }

        outLeft[k] = x0 + wetGain * (0.78f * a + 0.62f * c);
        outRight[k] = x0 + wetGain * (0.78f * b + 0.62f * c);
    }
}

// Silences the tail but keeps settings and positions, which need no reset once every buffer holds
// zeros.
void RoomReverb::clear()
{
    std::fill (preDelayBuffer.begin(), preDelayBuffer.end(), 0.0f);
    for (auto& diffuser : diffusers)
        std::fill (diffuser.buffer.begin(), diffuser.buffer.end(), 0.0f);
    for (auto& line : lines)
        std::fill (line.buffer.begin(), line.buffer.end(), 0.0f);
    dampState.fill (0.0f);
}
