/*
 * Checks the room reverb from two sides: sample for sample against a plain reference network, and
 * by measured properties such as onset, decay time, stereo spread and boundedness. A test prepares
 * a RoomReverb at a rate, gives it settings, then feeds it an impulse, seeded noise or silence and
 * examines the two output channels. The order matters, because state carries over between process
 * calls: the tail rendered in one call depends on the input of earlier ones, and only clear
 * empties it. The reference takes its line lengths and signs from the same tables as the reverb,
 * so it checks the arithmetic and not the tables themselves.
 */
#include "engine/RoomReverb.h"
#include "engine/RoomReverbTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{
struct StereoOut
{
    std::vector<float> left, right;
};

StereoOut runReverb (RoomReverb& reverb, const std::vector<float>& input)
{
    // Both channels are sized before the call, because process receives bare pointers and just the
    // one sample count.
    StereoOut out { std::vector<float> (input.size()), std::vector<float> (input.size()) };
    reverb.process (input.data(), out.left.data(), out.right.data(), (int) input.size());
    return out;
}

// The length must be at least 1, since the first sample is written unconditionally.
std::vector<float> impulse (size_t length)
{
    std::vector<float> x (length, 0.0f);
    x[0] = 1.0f;
    return x;
}

// Everything but the mix keeps its default. The onset test counts on the default pre-delay being
// 14 ms.
ReverbSettings roomWithMix (float mix)
{
    ReverbSettings s;
    s.mix = mix;
    return s;
}

// Reverberation time of the low end (below about 150 Hz, where the damping low-pass has no say),
// from Schroeder's backward-integrated energy fitted between -5 and -35 dB.
double measureLowFrequencyT60 (std::vector<float> tail, double sampleRate)
{
    // One-pole low-pass coefficient for a 150 Hz corner, about 0.981 at 48 kHz. The four passes
    // below make the slope steep enough to leave mainly the low end.
    const double pole = std::exp (-2.0 * M_PI * 150.0 / sampleRate);
    for (int stage = 0; stage < 4; ++stage)
    {
        double state = 0.0;
        for (auto& v : tail)
        {
            state = v + (state - v) * pole;
            v = (float) state;
        }
    }

    std::vector<double> energy (tail.size());
    double acc = 0.0;
    // Summing from the end makes energy[i] the energy still to come from sample i on. It can't
    // rise with i, so each level below has one clear first crossing. The test before the decrement
    // lets the unsigned index reach 0 without wrapping.
    for (size_t i = tail.size(); i-- > 0;)
    {
        acc += (double) tail[i] * tail[i];
        energy[i] = acc;
    }

    const double total = energy[0];
    // -1 means not reached. A silent tail gives NaN levels, which pass neither comparison, so the
    // result is 0 and the caller's check fails.
    double t5 = -1.0, t35 = -1.0;
    for (size_t i = 0; i < energy.size(); ++i)
    {
        const double db = 10.0 * std::log10 (energy[i] / total);
        if (t5 < 0 && db <= -5.0)
            t5 = (double) i / sampleRate;
        if (db <= -35.0)
        {
            t35 = (double) i / sampleRate;
            break;
        }
    }
    // The two crossings lie 30 dB apart, so their distance is doubled: 0.083 s and 0.583 s give
    // 1.0 s.
    return (t35 - t5) * 60.0 / 30.0;
}
// The network written out plainly, one sample at a time and straight from its definition, to check
// the chunked, butterfly-summed implementation against.
class ReferenceRoom
{
public:
    ReferenceRoom (double sampleRate, ReverbSettings s) : settings (s)
    {
        using namespace RoomReverbTables;
        const auto length = [&] (int at48k) { return std::max (2, (int) (at48k * sampleRate / 48000.0)); };
        // One slot more than 0.2 s, so that a pre-delay of 200 ms still finds its sample before it
        // is overwritten.
        preDelay.assign ((size_t) (1 + (int) (0.2 * sampleRate)), 0.0f);
        preDelaySamples = (int) (s.preDelayMs * 0.001 * sampleRate);
        for (int i = 0; i < 3; ++i)
            diffusers[(size_t) i].assign ((size_t) length (diffuserLengths[(size_t) i]), 0.0f);
        for (int i = 0; i < 8; ++i)
        {
            lines[(size_t) i].assign ((size_t) length (lineLengths[(size_t) i]), 0.0f);
            // Each pass through a line loses the share of 60 dB that its length is of the decay
            // time. A line of 1031 samples at 48 kHz lasts 0.0215 s, so with a 3.5 s decay its
            // gain is about 0.959.
            gains[(size_t) i] = std::pow (10.0f, -3.0f * ((float) lines[(size_t) i].size() / (float) sampleRate)
                                                     / std::max (s.decaySeconds, 0.1f));
        }
        damp = std::exp (-2.0f * (float) M_PI * std::min ((float) (0.45 * sampleRate), s.dampingHz)
                         / (float) sampleRate);
    }

    void process (float x0, float& left, float& right)
    {
        using namespace RoomReverbTables;
        preDelay[write] = x0;
        write = (write + 1) % preDelay.size();
        // The write position has already moved on, so the newest sample is one behind it and a
        // pre-delay of 0 returns x0 itself. Adding the size first keeps the unsigned subtraction
        // from wrapping.
        float x = preDelay[(write + preDelay.size() - 1 - (size_t) preDelaySamples) % preDelay.size()];

        for (size_t d = 0; d < 3; ++d)
        {
            auto& buffer = diffusers[d];
            const float delayed = buffer[diffuserPos[d]];
            // An all-pass step: an impulse leaves at once as -0.6 and again as 0.64 after the
            // buffer's length. Because part of it passes immediately, the diffusers add nothing to
            // the time of the first wet sample.
            const float v = x + 0.6f * delayed;
            buffer[diffuserPos[d]] = v;
            diffuserPos[d] = (diffuserPos[d] + 1) % buffer.size();
            x = delayed - 0.6f * v;
        }

        float y[8], mean = 0, a = 0, b = 0, c = 0;
        // All eight outputs are read before any line is written, since the feedback to each line
        // needs the sum of them all.
        for (size_t i = 0; i < 8; ++i)
        {
            y[i] = lines[i][linePos[i]];
            mean += y[i];
            a += leftSigns[i] * y[i];
            b += rightSigns[i] * y[i];
            c += commonSigns[i] * y[i];
        }
        // A quarter of the sum is twice the mean of eight lines. Subtracting it from each reflects
        // the vector without changing its energy (eight ones become eight minus ones), so only the
        // gains and the damping make the tail decay.
        mean *= 0.25f;

        for (size_t i = 0; i < 8; ++i)
        {
            const float v = (y[i] - mean) * gains[i];
            // The low-pass has unity gain at 0 Hz, which leaves the low end to decay by the line
            // gains alone.
            state[i] = v + (state[i] - v) * damp;
            lines[i][linePos[i]] = state[i] + inputSigns[i] * 0.35f * x;
            linePos[i] = (linePos[i] + 1) % lines[i].size();
        }

        // The dry signal is added at full level whatever the mix, so a mix of 0 returns x0
        // exactly. The c term is shared by both sides and partly correlates them.
        left = x0 + 2.0f * settings.mix * (0.78f * a + 0.62f * c);
        right = x0 + 2.0f * settings.mix * (0.78f * b + 0.62f * c);
    }

private:
    ReverbSettings settings;
    std::vector<float> preDelay;
    size_t write = 0;
    int preDelaySamples = 0;
    std::array<std::vector<float>, 3> diffusers;
    std::array<size_t, 3> diffuserPos {};
    std::array<std::vector<float>, 8> lines;
    std::array<size_t, 8> linePos {};
    std::array<float, 8> gains {}, state {};
    float damp = 0;
};
} // namespace

TEST (RoomReverb, MatchesThePlainSampleBySampleNetwork)
{
    for (double rate : { 8000.0, 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        const ReverbSettings settings { 3.5f, 7000.0f, 14.0f, 0.7f };
        RoomReverb reverb;
        reverb.prepare (rate);
        reverb.update (settings);
        ReferenceRoom reference (rate, settings);

        std::mt19937 rng (11);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        std::vector<float> input ((size_t) (rate * 0.5));
        std::generate (input.begin(), input.end(), [&] { return noise (rng); });

        // Uneven calls, so chunk edges fall everywhere.
        StereoOut out { std::vector<float> (input.size()), std::vector<float> (input.size()) };
        // The steps run 1, 8, 57, 400, 775 and so on, staying between 1 and 1013. The start
        // advances by the old step before the next one is worked out, and count trims the last
        // call to the input's end.
        for (size_t start = 0, step = 1; start < input.size(); start += step, step = step * 7 % 1013 + 1)
        {
            const auto count = std::min (step, input.size() - start);
            reverb.process (input.data() + start, out.left.data() + start, out.right.data() + start, (int) count);
        }

        float worst = 0.0f;
        for (size_t k = 0; k < input.size(); ++k)
        {
            float left = 0, right = 0;
            reference.process (input[k], left, right);
            worst = std::max ({ worst, std::abs (left - out.left[k]), std::abs (right - out.right[k]) });
        }
        // Only the order of the sums differs: rounding-level differences.
        EXPECT_LT (worst, 1.0e-4f);
    }
}

TEST (RoomReverb, ImpulseIsDryAtOnceAndWetAfterPreDelayPlusShortestLine)
{
    // Pre-delay trunc(14 ms x rate) plus the shortest line trunc(1031 x rate / 48 kHz).
    struct Case
    {
        double sampleRate;
        int expectedFirstWet;
    };
    const Case cases[] = { { 48000.0, 672 + 1031 },
                           { 44100.0, 617 + 947 },
                           { 8000.0, 112 + 171 },
                           { 96000.0, 1344 + 2062 },
                           { 192000.0, 2688 + 4124 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sampleRate);
        RoomReverb reverb;
        reverb.prepare (c.sampleRate);
        reverb.update (roomWithMix (0.5f));

        // The 64 extra samples make sure the expected onset falls inside the render.
        const auto input = impulse ((size_t) c.expectedFirstWet + 64);
        const auto out = runReverb (reverb, input);

        EXPECT_EQ (out.left[0], 1.0f);
        EXPECT_EQ (out.right[0], 1.0f);

        const auto firstWet = [&] (const std::vector<float>& channel)
        {
            // The search skips the dry impulse at 0. Comparing with exactly zero works because the
            // network holds true zeros until the impulse comes through.
            for (size_t i = 1; i < channel.size(); ++i)
                if (channel[i] != 0.0f)
                    return (int) i;
            return -1;
        };
        EXPECT_EQ (firstWet (out.left), c.expectedFirstWet);
        EXPECT_EQ (firstWet (out.right), c.expectedFirstWet);
    }
}

TEST (RoomReverb, TailFallsSixtyDecibelsInTheDecayTime)
{
    struct Case
    {
        double sampleRate;
        float decaySeconds;
        float dampingHz;
        double expectedT60;
        double tolerance;
    };
    // The damping low-pass shortens the high end only; the low end decays at the nominal rate.
    const Case cases[] = {
        { 48000.0, 1.0f, 7000.0f, 1.0, 0.05 },
        { 48000.0, 3.5f, 7000.0f, 3.5, 0.05 },
        { 44100.0, 3.5f, 7000.0f, 3.5, 0.05 },
        { 96000.0, 2.0f, 1.0e6f, 2.0, 0.05 }, // corner above the ceiling acts as 0.45 x rate
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.decaySeconds);
        RoomReverb reverb;
        reverb.prepare (c.sampleRate);
        reverb.update ({ c.decaySeconds, c.dampingHz, 14.0f, 1.0f });

        // Rendering 1.2 decay times and 0.2 s more (4.4 s for a 3.5 s decay) carries the tail far
        // below -35 dB, so the cut end hardly shifts the crossings.
        const auto out = runReverb (reverb, impulse ((size_t) (c.sampleRate * (c.expectedT60 * 1.2 + 0.2))));
        // Sample 0 is the dry impulse, whose energy would count in the total and move the -5 dB
        // point. The silent pre-delay may stay, as it shifts both crossings alike.
        std::vector<float> wet (out.left.begin() + 1, out.left.end());

        EXPECT_NEAR (measureLowFrequencyT60 (wet, c.sampleRate), c.expectedT60, c.expectedT60 * c.tolerance);
    }
}

TEST (RoomReverb, DecayShorterThanATenthOfASecondActsAsATenth)
{
    const auto render = [] (float decaySeconds)
    {
        RoomReverb reverb;
        reverb.prepare (48000.0);
        reverb.update ({ decaySeconds, 7000.0f, 14.0f, 1.0f });
        return runReverb (reverb, impulse (9600)).left;
    };
    EXPECT_EQ (render (0.01f), render (0.1f));
    // Shows that the decay setting does change the output just above the limit, so the equality
    // before it means something.
    EXPECT_NE (render (0.2f), render (0.1f));
}

TEST (RoomReverb, RoomAtZeroPassesTheDryInputExactlyButKeepsTheTailRunning)
{
    RoomReverb reverb;
    reverb.prepare (48000.0);
    reverb.update (roomWithMix (0.0f));

    std::mt19937 rng (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    std::vector<float> input (4800);
    std::generate (input.begin(), input.end(), [&] { return noise (rng); });

    const auto dry = runReverb (reverb, input);
    EXPECT_EQ (dry.left, input);
    EXPECT_EQ (dry.right, input);

    // Turning the room up afterwards releases what the network gathered meanwhile.
    reverb.update (roomWithMix (1.0f));
    // The input is silent, so whatever comes out was stored in the network while the mix was 0.
    const auto tail = runReverb (reverb, std::vector<float> (4800, 0.0f));
    // The comparison is by magnitude but the element returned keeps its sign, hence the second abs
    // below.
    const float peak = *std::max_element (tail.left.begin(), tail.left.end(),
                                          [] (float a, float b) { return std::abs (a) < std::abs (b); });
    EXPECT_GT (std::abs (peak), 0.01f);

    // And clearing silences it.
    reverb.clear();
    // The mix is still 1 here, so exact silence means the network is empty and not merely turned
    // down.
    const auto cleared = runReverb (reverb, std::vector<float> (4800, 0.0f));
    EXPECT_TRUE (std::all_of (cleared.left.begin(), cleared.left.end(), [] (float v) { return v == 0.0f; }));
    EXPECT_TRUE (std::all_of (cleared.right.begin(), cleared.right.end(), [] (float v) { return v == 0.0f; }));
}

TEST (RoomReverb, LeftAndRightDifferButCarryTheSameEnergy)
{
    RoomReverb reverb;
    reverb.prepare (48000.0);
    reverb.update (roomWithMix (1.0f));
    const auto out = runReverb (reverb, impulse (48000));

    double left = 0, right = 0, cross = 0;
    // Starts after the dry impulse, which is identical on both sides and would push the
    // correlation towards mono.
    for (size_t i = 1; i < out.left.size(); ++i)
    {
        left += (double) out.left[i] * out.left[i];
        right += (double) out.right[i] * out.right[i];
        cross += (double) out.left[i] * out.right[i];
    }
    // The ratio may stray by a quarter either way. The cross term below is normalised, so
    // identical channels would give 1.
    EXPECT_NEAR (left / right, 1.0, 0.25);
    // Partly correlated through the common sum, but far from mono.
    EXPECT_LT (cross / std::sqrt (left * right), 0.8);
}

TEST (RoomReverb, StaysFiniteAndBoundedAtEveryRateUnderFullScaleNoise)
{
    for (double rate : { 8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        RoomReverb reverb;
        reverb.prepare (rate);
        reverb.update (roomWithMix (1.0f));

        std::mt19937 rng (3);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        std::vector<float> input ((size_t) rate);
        std::generate (input.begin(), input.end(), [&] { return noise (rng); });

        const auto out = runReverb (reverb, input);
        // An assertion rather than an expectation: the first bad sample ends the test instead of
        // reporting thousands.
        for (const auto* channel : { &out.left, &out.right })
            for (float v : *channel)
                ASSERT_TRUE (std::isfinite (v) && std::abs (v) < 50.0f);
    }
}
