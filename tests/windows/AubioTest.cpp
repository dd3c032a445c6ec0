// aubio as the Windows build links it (its own FFT, single precision, no audio files): a steady tone
// measures at its own frequency with both pitch methods the analysis uses, and a tone burst after
// silence gives one onset where the burst starts, with both onset functions it uses.

#include <aubio/aubio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr uint_t sampleRate = 44100;
constexpr uint_t hopSize = 512;

struct FvecDeleter
{
    void operator() (fvec_t* vector) const { del_fvec (vector); }
};
struct PitchDeleter
{
    void operator() (aubio_pitch_t* pitch) const { del_aubio_pitch (pitch); }
};
struct OnsetDeleter
{
    void operator() (aubio_onset_t* onset) const { del_aubio_onset (onset); }
};
using Fvec = std::unique_ptr<fvec_t, FvecDeleter>;

// A sine of the given frequency and amplitude from sample `start` on, silence before it.
std::vector<float> toneFrom (double frequency, float amplitude, uint_t start, uint_t length)
{
    std::vector<float> samples (length, 0.0f);
    for (uint_t n = start; n < length; ++n)
        samples[n] = amplitude * (float) std::sin (twoPi * frequency * (n - start) / sampleRate);
    return samples;
}

// Calls `perHop` with each whole hop of the samples copied into `hop`, as a caller streaming audio would.
template <typename PerHop>
void forEachHop (const std::vector<float>& samples, fvec_t* hop, PerHop perHop)
{
    for (size_t start = 0; start + hopSize <= samples.size(); start += hopSize)
    {
        std::copy_n (samples.begin() + (long) start, hopSize, hop->data);
        perHop();
    }
}

struct PitchCase
{
    const char* method;
    double frequency;
};

class AubioPitch : public ::testing::TestWithParam<PitchCase>
{
};

TEST_P (AubioPitch, SteadyToneMeasuresAtItsFrequency)
{
    constexpr uint_t bufferSize = 2048;
    const auto [method, frequency] = GetParam();
    std::unique_ptr<aubio_pitch_t, PitchDeleter> pitch (
        new_aubio_pitch (method, bufferSize, hopSize, sampleRate));
    ASSERT_NE (pitch, nullptr);
    Fvec hop (new_fvec (hopSize)), out (new_fvec (1));

    // One second of tone; the first hops, while the buffer still holds the silence it started with, are left out.
    const auto samples = toneFrom (frequency, 0.5f, 0, sampleRate);
    std::vector<double> estimates;
    uint_t hops = 0;
    forEachHop (samples, hop.get(), [&]
    {
        aubio_pitch_do (pitch.get(), hop.get(), out.get());
        if (++hops > bufferSize / hopSize)
        {
            estimates.push_back (out->data[0]);
            // aubio 0.4.9's yinfft reads its confidence at a peak it only records for periods shorter
            // than 1/1300 s, so it reports none for these tones; yin's is the depth of its dip.
            if (std::string (method) == "yin")
            {
                EXPECT_GT (aubio_pitch_get_confidence (pitch.get()), 0.8f) << "hop " << hops;
            }
        }
    });
    ASSERT_FALSE (estimates.empty());
    const auto [lowest, highest] = std::minmax_element (estimates.begin(), estimates.end());
    EXPECT_NEAR (*lowest, frequency, 1.0);
    EXPECT_NEAR (*highest, frequency, 1.0);
}

INSTANTIATE_TEST_SUITE_P (Methods, AubioPitch,
                          ::testing::Values (PitchCase{"yinfft", 440.0}, PitchCase{"yin", 440.0},
                                             PitchCase{"yin", 196.0}, PitchCase{"yinfft", 1318.51}),
                          [] (const auto& param)
                          {
                              return std::string (param.param.method) + "_"
                                     + std::to_string ((int) param.param.frequency) + "Hz";
                          });

class AubioOnset : public ::testing::TestWithParam<const char*>
{
};

TEST_P (AubioOnset, BurstAfterSilenceStartsOneOnsetWhereItStarts)
{
    constexpr uint_t bufferSize = 1024;
    constexpr uint_t burstStart = sampleRate / 2;
    std::unique_ptr<aubio_onset_t, OnsetDeleter> onset (
        new_aubio_onset (GetParam(), bufferSize, hopSize, sampleRate));
    ASSERT_NE (onset, nullptr);
    Fvec hop (new_fvec (hopSize)), out (new_fvec (1));

    auto samples = toneFrom (440.0, 0.5f, burstStart, sampleRate * 3 / 2);
    std::fill (samples.begin() + burstStart + sampleRate / 2, samples.end(), 0.0f); // half a second of tone
    std::vector<uint_t> onsets;
    forEachHop (samples, hop.get(), [&]
    {
        aubio_onset_do (onset.get(), hop.get(), out.get());
        if (out->data[0] > 0.0f)
            onsets.push_back (aubio_onset_get_last (onset.get()));
    });
    ASSERT_EQ (onsets.size(), 1u);
    // Within 50 ms, the window in which onset evaluations count a detection as a hit: aubio marks
    // onsets on hop boundaries, less a fixed allowance for its peak picker's delay.
    constexpr double hitWindow = 0.05 * sampleRate;
    EXPECT_NEAR ((double) onsets.front(), (double) burstStart, hitWindow);
}

INSTANTIATE_TEST_SUITE_P (Functions, AubioOnset, ::testing::Values ("hfc", "complex"),
                          [] (const auto& param) { return std::string (param.param); });
} // namespace
