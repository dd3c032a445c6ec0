#pragma once

// The voice's shared arithmetic: its random generator and the scales of its draws, its own 2^x, and the
// constants of levels and counts that the scalar control code and the vector kernels both use. Written
// once here so the two can never drift apart; the templates take a float or a 32-bit integer and the
// kernels' vector types alike, with the same operations in the same order. Constants, no state.

#include <cstdint>

namespace VoiceArithmetic
{
inline constexpr int numPartials = 24;
inline constexpr int numNoiseBands = 17;

// A control frame's draws: 52 Gaussians of four uniforms each (vibrato rate and depth wander, slow and
// fast wander of each of the 24 harmonics, level and pitch wander), then one uniform per sample.
inline constexpr int uniformsPerGaussian = 4;
inline constexpr int gaussiansPerFrame = 52;
inline constexpr int uniformsBeforeNoise = uniformsPerGaussian * gaussiansPerFrame;

inline constexpr float uniformScale = 4.656612873077393e-10f; // 2^-31: the state read as signed, in [-1, 1)
inline constexpr float gaussianScale = 0.866f;                // four uniforms summed, to about unit variance
inline constexpr float whiteNoiseScale = 1.7320508f;          // sqrt 3: one uniform to unit variance

inline constexpr float log2Of10Over20 = 0.16609640474436813f; // 10^(dB / 20) = 2^(dB * this)

// One step of the xorshift32 generator every draw of the voice comes from.
template <typename Bits> constexpr Bits xorshiftStep (Bits x)
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// 1.5 * 2^23: adding it and taking it away again rounds a float to a whole number.
inline constexpr float roundingMagic = 12582912.0f;

// 2^f for the fraction f in [-0.5, 0.5] left once 2^x has taken its whole part into the exponent.
template <typename Real> inline Real exp2OfFraction (Real f)
{
    Real p = Real{} + 1.535336188319500e-4f;
    p = p * f + 1.339887440266574e-3f;
    p = p * f + 9.618437357674640e-3f;
    p = p * f + 5.550332471162809e-2f;
    p = p * f + 2.402264791363012e-1f;
    p = p * f + 6.931472028550421e-1f;
    p = p * f + 1.0f;
    return p;
}
} // namespace VoiceArithmetic
