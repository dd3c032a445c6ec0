#pragma once

// Test tones whose answers are known: a sum of harmonics following a frequency and a gain over time,
// with white noise of a set deviation beside them. Phase is accumulated sample by sample, so a
// frequency that jumps (a trill, a legato step) or swings (vibrato, a glide) stays continuous.

#include <cmath>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

namespace signals
{
struct Tone
{
    std::function<double (double seconds)> hz;
    std::function<double (double seconds)> gain = [] (double) { return 1.0; };
    std::vector<double> harmonicAmplitudes{0.3};
};

inline std::vector<float> render (const Tone& tone, double seconds, double rate)
{
    std::vector<float> out ((size_t) std::lround (seconds * rate));
    double phase = 0.0; // cycles of the fundamental
    for (size_t i = 0; i < out.size(); ++i)
    {
        const double t = (double) i / rate;
        const double hz = tone.hz (t);
        double sum = 0.0;
        if (hz > 0.0)
            for (size_t k = 0; k < tone.harmonicAmplitudes.size(); ++k)
                sum +=
                    tone.harmonicAmplitudes[k] * std::sin (2.0 * std::numbers::pi * (double) (k + 1) * phase);
        out[i] = (float) (sum * tone.gain (t));
        phase += hz / rate;
        phase -= std::floor (phase);
    }
    return out;
}

inline void addNoise (std::vector<float>& samples, double deviation, unsigned seed = 1)
{
    std::mt19937 random (seed);
    std::normal_distribution<double> gaussian (0.0, deviation);
    for (auto& s : samples)
        s += (float) gaussian (random);
}

inline double noteHz (double midiNote, double a4Hz = 440.0)
{
    return a4Hz * std::pow (2.0, (midiNote - 69.0) / 12.0);
}

// A reed-like spectrum: the fundamental strongest, the rest falling off with some unevenness.
inline std::vector<double> reedHarmonics (int count = 24, double fundamental = 0.25)
{
    std::vector<double> amplitudes;
    for (int k = 1; k <= count; ++k)
        amplitudes.push_back (fundamental *
                              std::pow (10.0, (-1.5 * (k - 1) - (k % 2 == 0 ? 4.0 : 0.0)) / 20.0));
    return amplitudes;
}
} // namespace signals
