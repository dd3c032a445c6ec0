// The voice's kernels, written once over eight-lane vectors. Included by one source file per instruction
// set, each of which defines VOICE_KERNELS_NAMESPACE; everything here but that namespace's table of kernels
// has internal linkage, so code built for one instruction set can never stand in for another's.
//
// The arithmetic is the same on every path, lane for lane and in the same order, and the build forbids
// contraction into fused multiply-adds, so every path renders the same bits.
#include "voice/ReedBoreVoiceTables.h"
#include "voice/VoiceKernels.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__AVX__)
#include <immintrin.h>
#endif

namespace VoiceKernels::VOICE_KERNELS_NAMESPACE
{
namespace
{
typedef float vf __attribute__ ((vector_size (32)));
typedef std::int32_t vi __attribute__ ((vector_size (32)));
typedef std::uint32_t vu __attribute__ ((vector_size (32)));
typedef double vd __attribute__ ((vector_size (32)));
typedef std::int64_t vl __attribute__ ((vector_size (32)));
typedef float vf4 __attribute__ ((vector_size (16)));
typedef std::int32_t vi4 __attribute__ ((vector_size (16)));

template <typename V, typename T> inline V load (const T* p)
{
    V v;
    std::memcpy (&v, p, sizeof (V));
    return v;
}

template <typename V, typename T> inline void store (T* p, V v)
{
    std::memcpy (p, &v, sizeof (V));
}

inline vf splat (float x)
{
    return vf{x, x, x, x, x, x, x, x};
}

inline vd splatD (double x)
{
    return vd{} + x;
}

// Lane comparisons, all ones where they hold. Without AVX the compiler would take a 256-bit comparison
// apart lane by lane, so there each half is compared on its own (with the same results).
inline vi less (vf a, vf b)
{
#if defined(__AVX__)
    return a < b;
#else
    const vi4 low = __builtin_shufflevector (a, a, 0, 1, 2, 3) < __builtin_shufflevector (b, b, 0, 1, 2, 3);
    const vi4 high = __builtin_shufflevector (a, a, 4, 5, 6, 7) < __builtin_shufflevector (b, b, 4, 5, 6, 7);
    return __builtin_shufflevector (low, high, 0, 1, 2, 3, 4, 5, 6, 7);
#endif
}

inline vi lessOrEqual (vf a, vf b)
{
#if defined(__AVX__)
    return a <= b;
#else
    const vi4 low = __builtin_shufflevector (a, a, 0, 1, 2, 3) <= __builtin_shufflevector (b, b, 0, 1, 2, 3);
    const vi4 high = __builtin_shufflevector (a, a, 4, 5, 6, 7) <= __builtin_shufflevector (b, b, 4, 5, 6, 7);
    return __builtin_shufflevector (low, high, 0, 1, 2, 3, 4, 5, 6, 7);
#endif
}

// Lanes of a where mask is set (all ones), of b elsewhere: a bitwise choice, exact on every path.
inline vf select (vi mask, vf a, vf b)
{
#if defined(__AVX__)
    return mask ? a : b; // one blend
#else
    return (vf) (((vi) a & mask) | ((vi) b & ~mask)); // the blend would be taken apart lane by lane
#endif
}

// a < b ? a : b, and a > b ? a : b, lane by lane: exactly what AVX's minimum and maximum do (a NaN gives
// b), one instruction each there. Elsewhere the comparisons and choices cost less than taking the
// vectors apart into halves for the 128-bit instructions.
inline vf minLanes (vf a, vf b)
{
#if defined(__AVX__)
    return (vf) _mm256_min_ps ((__m256) a, (__m256) b);
#else
    return select (less (a, b), a, b);
#endif
}

inline vf maxLanes (vf a, vf b)
{
#if defined(__AVX__)
    return (vf) _mm256_max_ps ((__m256) a, (__m256) b);
#else
    return select (less (b, a), a, b);
#endif
}

// lo below lo, otherwise min(hi, v), as the voice's scalar clamp (a NaN lands on hi); lo < hi. The
// minimum is never NaN, and lies at or above lo unless v lay below it.
inline vf clampLanes (vf v, vf lo, vf hi)
{
    return maxLanes (lo, minLanes (v, hi));
}

inline vf toFloat (vi v)
{
    return __builtin_convertvector(v, vf);
}

inline vi toInt (vf v) // truncates; v must lie well inside the int range
{
    return __builtin_convertvector(v, vi);
}

// Lanes summed in a fixed tree, the same on every path.
inline float sumLanes (vf v)
{
    return ((v[0] + v[4]) + (v[2] + v[6])) + ((v[1] + v[5]) + (v[3] + v[7]));
}

// The lane sums of eight vectors at once: lane i of the result is the sum of v[i]'s lanes, added in the
// tree ((x0 + x2) + (x1 + x3)) + ((x4 + x6) + (x5 + x7)). The first two levels keep to each half of the
// vectors, where every instruction set shuffles cheaply; only the last crosses the halves.
inline vf interleavedSums (vf a, vf b) // pairs (a_j + a_j+2, b_j + b_j+2) within each half
{
    return __builtin_shufflevector (a, b, 0, 8, 1, 9, 4, 12, 5, 13) +
           __builtin_shufflevector (a, b, 2, 10, 3, 11, 6, 14, 7, 15);
}

inline vf halfSums (vf ab, vf cd) // a, b, c, d summed within each half
{
    return __builtin_shufflevector (ab, cd, 0, 1, 8, 9, 4, 5, 12, 13) +
           __builtin_shufflevector (ab, cd, 2, 3, 10, 11, 6, 7, 14, 15);
}

inline vf sumEachOfEight (const vf* v)
{
    const vf low = halfSums (interleavedSums (v[0], v[1]), interleavedSums (v[2], v[3]));
    const vf high = halfSums (interleavedSums (v[4], v[5]), interleavedSums (v[6], v[7]));
    return __builtin_shufflevector (low, high, 0, 1, 2, 3, 8, 9, 10, 11) +
           __builtin_shufflevector (low, high, 4, 5, 6, 7, 12, 13, 14, 15);
}

// 2^x for x within about +-126: a polynomial for the fraction, the whole part put into the exponent.
inline vf exp2Lanes (vf x)
{
    x = clampLanes (x, splat (-126.0f), splat (126.0f));
    const vf magic = splat (VoiceArithmetic::roundingMagic);
    const vf whole = (x + magic) - magic;
    const vf p = VoiceArithmetic::exp2OfFraction (x - whole);
    const vi exponent = (toInt (whole) + 127) << 23;
    return p * (vf) exponent;
}

constexpr float rampPerSample = 1.0f / (float) lanes;  // ramps reach their targets at the frame's end
using VoiceArithmetic::log2Of10Over20;
constexpr float log2EOverHalf = -0.72134752044448170f; // exp(-0.5 q^2) = 2^(q^2 * this)

//==============================================================================
// Random draws

inline vu xorshiftLanes (vu x)
{
    return VoiceArithmetic::xorshiftStep (x);
}

inline vf toUniformLanes (vu x)
{
    return toFloat ((vi) x) * VoiceArithmetic::uniformScale;
}

inline vu jumpLanes (const std::uint32_t (&image)[8][16][lanes], std::uint32_t state)
{
    vu r = load<vu> (image[0][state & 15u]);
    for (unsigned nibble = 1; nibble < 8; ++nibble)
        r ^= load<vu> (image[nibble][(state >> (4 * nibble)) & 15u]);
    return r;
}

// A Gaussian per lane from four draws, x holding the first; x is left at the fourth.
inline vf gaussianFrom (vu& x)
{
    const vf u1 = toFloat ((vi) x);
    x = xorshiftLanes (x);
    const vf u2 = toFloat ((vi) x);
    x = xorshiftLanes (x);
    const vf u3 = toFloat ((vi) x);
    x = xorshiftLanes (x);
    const vf u4 = toFloat ((vi) x);
    return (((u1 + u2) + u3) + u4) * (VoiceArithmetic::gaussianScale * VoiceArithmetic::uniformScale);
}

void drawFrame (std::uint32_t state, const JumpTables& tables, FrameRandom& out)
{
    // Each harmonic's fast-wander draws follow its slow-wander draws directly, so one jump serves both.
    for (int v = 0; v < 3; ++v)
    {
        vu x = jumpLanes (tables.image[v], state);
        store (out.slowGaussian + lanes * v, gaussianFrom (x));
        x = xorshiftLanes (x);
        store (out.fastGaussian + lanes * v, gaussianFrom (x));
    }
    vu others = jumpLanes (tables.image[3], state);
    store (out.otherGaussian, gaussianFrom (others));
    const vu noise = jumpLanes (tables.image[4], state);
    store (out.noiseState, noise);
    store (out.white, toUniformLanes (noise) * VoiceArithmetic::whiteNoiseScale);
}

//==============================================================================
// Spectral model

inline std::uint32_t bitsOf (float v)
{
    std::uint32_t bits;
    std::memcpy (&bits, &v, sizeof bits);
    return bits;
}

// Each lane's entry of a table of 24, by the lane's index: three in-register permutes where AVX2 has
// them, plain loads elsewhere. Only values move, so every path reads the same bits.
struct TableIndex
{
    vi index;
#if defined(__AVX2__)
    vi inSecond, inThird; // the index lies in the table's second or third eight
#endif

    explicit TableIndex (vi i) : index (i)
    {
#if defined(__AVX2__)
        inSecond = i > 7;
        inThird = i > 15;
#endif
    }

    inline vf from (const float* table) const
    {
#if defined(__AVX2__)
        const __m256i i = (__m256i) index;
        const vf first = (vf) _mm256_permutevar8x32_ps (load<__m256> (table), i);
        const vf second = (vf) _mm256_permutevar8x32_ps (load<__m256> (table + lanes), i);
        const vf third = (vf) _mm256_permutevar8x32_ps (load<__m256> (table + 2 * lanes), i);
        return select (inThird, third, select (inSecond, second, first));
#else
        vf r;
        for (int lane = 0; lane < lanes; ++lane)
            r[lane] = table[index[lane]];
        return r;
#endif
    }
};

// The envelope segment of each lane of x (already held within the breakpoints): the quarter-octave
// estimate, corrected where a breakpoint lies just off the grid.
inline TableIndex segmentsOf (vf x, const SpectrumTables& tables)
{
    vi segment = toInt ((x - tables.breakpoint[0]) * 4.0f);
    segment = segment < 0 ? vi{} : segment;
    constexpr int lastSegment = ReedBoreVoiceTables::numBreakpoints - 2;
    segment = segment > lastSegment ? vi{} + lastSegment : segment;
    const TableIndex estimate (segment);
    const vi below = less (x, estimate.from (tables.breakpoint));
    const vi above = lessOrEqual (estimate.from (tables.breakpointAbove), x);
    return TableIndex (segment + below - above);
}

// log2 of each harmonic's frequency, rounded as the single-precision logarithm of the single-precision
// product would be: the exact logarithm of the fundamental plus log2 (k + 1), corrected for the rounding
// of the product, in double.
inline void harmonicLogFrequencies (double logFrequency, float frequencyHz, float* freq, float* logFreq)
{
    static constexpr double log2Harmonic[paddedPartials] = {
        0.0,
        1.0,
        1.5849625007211562,
        2.0,
        2.321928094887362,
        2.584962500721156,
        2.807354922057604,
        3.0,
        3.1699250014423126,
        3.321928094887362,
        3.4594316186372973,
        3.5849625007211565,
        3.700439718141092,
        3.807354922057604,
        3.9068905956085187,
        4.0,
        4.087462841250339,
        4.169925001442312,
        4.247927513443585,
        4.321928094887363,
        4.392317422778761,
        4.459431618637297,
        4.523561956057013,
        4.584962500721157,
    };
    // 1 / (k + 1): the correction below is some 2^-24 of the logarithm, so a rounding of its scale is far
    // below anything the single-precision result can show, and a product costs much less than a quotient.
    static constexpr auto inverseHarmonic = []
    {
        std::array<double, paddedPartials> inverse{};
        for (int k = 0; k < paddedPartials; ++k)
            inverse[(size_t) k] = 1.0 / (double) (k + 1);
        return inverse;
    }();
    constexpr double log2E = 1.4426950408889634;
    const double f = (double) frequencyHz;
    const double correctionScale = log2E / f;
    for (int v = 0; v < paddedPartials / 4; ++v)
    {
        const double first = (double) (4 * v + 1);
        const vd harmonic = vd{0.0, 1.0, 2.0, 3.0} + first;
        const vf4 product = __builtin_convertvector(harmonic, vf4) * frequencyHz;
        store (freq + 4 * v, product);
        // The product's rounding is a relative error below 2^-24: its logarithm is that error times log2 e.
        const vd error = __builtin_convertvector(product, vd) - harmonic * f;
        const vd y = (splatD (logFrequency) + load<vd> (log2Harmonic + 4 * v)) +
                     error * (load<vd> (inverseHarmonic.data() + 4 * v) * correctionScale);
        store (logFreq + 4 * v, __builtin_convertvector(y, vf4));
    }
}

constexpr int partialVectors = paddedPartials / lanes;

// Vector `at` of one table of the tone: as stored, or (`follows`, a tone that follows the register) an
// anchor's on its way to the next anchor's by `weight`. Each frame's code is made for one case or the other.
template <bool follows>
inline vf toneLanes (const float* values, const float* towardNext, float weight, int at)
{
    const vf value = load<vf> (values + at);
    if constexpr (follows)
        return value + load<vf> (towardNext + at) * weight;
    else
        return value;
}

// The tone a frame plays: the tables' own, or the anchor's below the pitch on its way to the next.
struct ToneOfFrame
{
    const RegisterTone& tone;
    const RegisterTone& towardNext; // read only where the tone follows the register
    float weight;

    template <bool follows, typename Table> inline vf lanes (Table RegisterTone::*table, int at) const
    {
        return toneLanes<follows> (tone.*table, towardNext.*table, weight, at);
    }
};

// Partial wander: slow and fast, for every harmonic, including those above the Nyquist limit.
inline void wanderPartials (const SpectrumInput& in, const FrameRandom& random, SpectrumState& state)
{
    for (int v = 0; v < partialVectors; ++v)
    {
        const int at = lanes * v;
        const vf slow = load<vf> (state.slowJitter + at) * in.slowA +
                        load<vf> (random.slowGaussian + at) * in.slowNoise *
                            load<vf> (state.slowJitterDb + at) * in.wanderScale;
        const vf fast = load<vf> (state.fastJitter + at) * in.fastA +
                        load<vf> (random.fastGaussian + at) * in.fastNoise *
                            load<vf> (state.fastJitterDb + at) * in.wanderScale;
        store (state.slowJitter + at, slow);
        store (state.fastJitter + at, fast);
    }
}

// The harmonic envelope as one straight line per breakpoint segment, for this frame's dynamics and
// onset brightness: level = atBreakpoint + slope * (x - breakpoint).
template <bool follows>
inline void envelopeLines (const SpectrumInput& in, const SpectrumTables& tables, const ToneOfFrame& frameTone,
                           float* atBreakpoint, float* slope)
{
    float curve = in.dynamics - 0.2f;
    curve = curve * curve;
    for (int v = 0; v < partialVectors; ++v)
    {
        const int at = lanes * v;
        store (atBreakpoint + at, frameTone.lanes<follows> (&RegisterTone::dynamicsAt, at) * in.dynamics +
                                      frameTone.lanes<follows> (&RegisterTone::baseAt, at) +
                                      load<vf> (tables.onsetAt + at) * in.onsetBrightness +
                                      load<vf> (tables.curveAt + at) * curve);
        store (slope + at, frameTone.lanes<follows> (&RegisterTone::dynamicsSlope, at) * in.dynamics +
                               frameTone.lanes<follows> (&RegisterTone::baseSlope, at) +
                               load<vf> (tables.onsetSlope + at) * in.onsetBrightness +
                               load<vf> (tables.curveSlope + at) * curve);
    }
}

// Each harmonic's level in dB: its envelope line, the six lowest harmonics' corrections, the fall above
// the last breakpoint, the formant bump with the wander, and the trill's brightening.
template <bool follows>
inline void harmonicLevelsDb (const SpectrumInput& in, const SpectrumTables& tables, const ToneOfFrame& frameTone,
                              const SpectrumState& state, const float* logFreq, const float* atBreakpoint, const float* slope,
                              vf (&levelDb)[partialVectors])
{
    using namespace ReedBoreVoiceTables;
    const auto& bp = envelopeBreakpoints();
    const float bottom = bp[0], top = bp[numBreakpoints - 1] - 0.0001f, last = bp[numBreakpoints - 1];

    // The six lowest harmonics' corrections, in harmonic order.
    const vf lowCorrection = load<vf> (tables.lowDynamics) * in.dynamics + frameTone.lanes<follows> (&RegisterTone::lowBase, 0) +
                             load<vf> (tables.lowOnset) * in.onsetBrightness +
                             load<vf> (tables.lowRegister) * in.registerPosition;

    // Each step runs over all three vectors before the next, so their long chains (the exponentials
    // above all) overlap rather than wait on each other.
    vf y[partialVectors];
#pragma GCC unroll 3
    for (int v = 0; v < partialVectors; ++v)
    {
        // Each lane on the line of its envelope segment.
        y[v] = load<vf> (logFreq + lanes * v);
        const vf x = clampLanes (y[v], splat (bottom), splat (top));
        const TableIndex line = segmentsOf (x, tables);
        levelDb[v] = (x - line.from (tables.breakpoint)) * line.from (slope) + line.from (atBreakpoint);
    }
    levelDb[0] = levelDb[0] + lowCorrection;
    if constexpr (follows)
        for (int v = 0; v < partialVectors; ++v)
            levelDb[v] = levelDb[v] + frameTone.lanes<follows> (&RegisterTone::harmonicDb, lanes * v);
    const float rollOff =
        follows ? frameTone.tone.topRollOffDbPerOctave + frameTone.towardNext.topRollOffDbPerOctave * frameTone.weight
                : frameTone.tone.topRollOffDbPerOctave;
#pragma GCC unroll 3
    for (int v = 0; v < partialVectors; ++v)
    {
        const int at = lanes * v;
        levelDb[v] = select (less (splat (last), y[v]), levelDb[v] - (y[v] - last) * rollOff, levelDb[v]);

        // The 0.8-octave formant bump, and the wander.
        const vf q = (y[v] - tables.log2Formant) / 0.8f;
        levelDb[v] = levelDb[v] + load<vf> (state.slowJitter + at) + load<vf> (state.fastJitter + at) +
                     exp2Lanes (q * q * log2EOverHalf) * in.harmonicFormantDb;
    }

    if (in.trillEnergy > 0.001f)
    {
        const float trillWeight = in.trillEnergy * in.trillBrightDb;
#pragma GCC unroll 3
        for (int v = 0; v < partialVectors; ++v)
        {
            // A bump half an octave wide minus a smaller, narrower one an octave below.
            const vf high = (y[v] - tables.log2TrillBrightHigh) * 2.0f;
            const vf low = (y[v] - tables.log2TrillBrightLow) / 0.4f;
            levelDb[v] = levelDb[v] + (exp2Lanes (high * high * log2EOverHalf) -
                                       exp2Lanes (low * low * log2EOverHalf) * 0.35f) *
                                          trillWeight;
        }
    }
}

// The partials' amplitudes below the Nyquist limit, normalised so the harmonic sum has RMS
// voiceAmplitude, and their ramps toward them. Returns the number of harmonics below the limit.
inline int partialTargets (const SpectrumInput& in, const float* freq, const vf (&levelDb)[partialVectors],
                           SpectrumState& state, Segment& segment)
{
    alignas (32) float level[paddedPartials];
    vf power = {};
    vi belowCount = {};
#pragma GCC unroll 3
    for (int v = 0; v < partialVectors; ++v)
    {
        const int at = lanes * v;
        const vi below = less (load<vf> (freq + at), splat (in.nyquistLimit));
        const vf amplitude = select (below, exp2Lanes (levelDb[v] * log2Of10Over20), vf{});
        store (level + at, amplitude);
        power = power + amplitude * amplitude;
        belowCount = belowCount - below;
    }

    const float totalPower = sumLanes (power);
    const float scale =
        in.voiceAmplitude * 1.4142137f / __builtin_sqrtf (totalPower > 1e-20f ? totalPower : 1e-20f);
    for (int v = 0; v < partialVectors; ++v)
    {
        const int at = lanes * v;
        const vf target = load<vf> (level + at) * scale;
        vf amp = in.snap ? target : load<vf> (state.partialAmp + at);
        const vf step = (target - amp) * rampPerSample;
        store (segment.partialAmp + at, amp);
        store (segment.partialAmpStep + at, step);
        store (state.partialAmp + at, amp + step * (float) segment.count);
    }
    // Only partials whose amplitude and step are exactly +0 may be left out of the sum (see render).
    int sounding = paddedPartials;
    while (sounding > 0 &&
           (bitsOf (segment.partialAmp[sounding - 1]) | bitsOf (segment.partialAmpStep[sounding - 1])) == 0)
        --sounding;
    segment.sounding = sounding;

    int count = 0;
    for (int i = 0; i < lanes; ++i)
        count += belowCount[i];
    return count;
}

// Noise-band gains: power relative to the harmonics, with the onset burst above 700 Hz, and their ramps.
template <bool follows>
inline void noiseBandGains (const SpectrumInput& in, const SpectrumTables& tables, const ToneOfFrame& frameTone,
                            SpectrumState& state, Segment& segment)
{
    for (int v = 0; v < paddedBands / lanes; ++v)
    {
        const int at = lanes * v;
        const vf centre = load<vf> (tables.bandHz + at);
        const vf db =
            load<vf> (state.noiseFormantBandDb + at) +
            (load<vf> (tables.bandDynamicsDb + at) * in.dynamics + frameTone.lanes<follows> (&RegisterTone::bandBaseDb, at) +
             load<vf> (tables.bandOnsetDb + at) * in.onsetBrightness + in.noiseOffsetDb);
        vf gain = exp2Lanes (db * log2Of10Over20) * in.noiseGainScale;
        gain = select (less (splat (700.0f), centre), gain * in.burst, gain);
        gain = select (less (centre, splat (in.nyquistLimit)), gain, vf{});

        const vf g = in.snap ? gain : load<vf> (state.bandGain + at);
        const vf step = (gain - g) * rampPerSample;
        store (segment.bandGain + at, g);
        store (segment.bandGainStep + at, step);
        store (state.bandGain + at, g + step * (float) segment.count);
    }
}

template <bool follows>
int spectrumOf (const SpectrumInput& in, const FrameRandom& random, const SpectrumTables& tables,
                SpectrumState& state, Segment& segment)
{
    wanderPartials (in, random, state);

    alignas (32) float freq[paddedPartials], logFreq[paddedPartials];
    harmonicLogFrequencies (in.logFrequency, in.frequencyHz, freq, logFreq);

    // A tone that follows the register plays the anchor below the pitch on its way to the next.
    const auto& anchor = tables.anchor[follows ? in.anchorBelow : 0];
    const ToneOfFrame tone{follows ? anchor.tone : tables.tone, anchor.towardNext, in.anchorWeight};

    alignas (32) float atBreakpoint[paddedPartials], slope[paddedPartials];
    envelopeLines<follows> (in, tables, tone, atBreakpoint, slope);

    vf levelDb[partialVectors];
    harmonicLevelsDb<follows> (in, tables, tone, state, logFreq, atBreakpoint, slope, levelDb);

    const int belowNyquist = partialTargets (in, freq, levelDb, state, segment);
    noiseBandGains<follows> (in, tables, tone, state, segment);
    return belowNyquist;
}

int spectrum (const SpectrumInput& in, const FrameRandom& random, const SpectrumTables& tables,
              SpectrumState& state, Segment& segment)
{
    return tables.anchorCount > 0 ? spectrumOf<true> (in, random, tables, state, segment)
                                  : spectrumOf<false> (in, random, tables, state, segment);
}

//==============================================================================
// Audio rate

// cos and sin of 2 pi phase for four phases in [0, 1), in double: the phase in quarter turns is split into
// a whole quadrant and a remainder within half a quadrant, exactly, and the remainder runs through the
// classic minimax polynomials.
inline void cosSinTurns (vd phase, vd& cosOut, vd& sinOut)
{
    const vd quarters = phase * 4.0;
    const vd magic = splatD (6755399441055744.0); // 1.5 * 2^52: adding it rounds to a whole number
    const vd shifted = quarters + magic;
    const vd whole = shifted - magic;
    const vd a = (quarters - whole) * 1.5707963267948966;
    const vl quadrant = (vl) shifted;

    const vd z = a * a;
    const vd sinR =
        ((((z * 1.58969099521155010221e-10 + -2.50507602534068634195e-08) * z + 2.75573137070700676789e-06) *
              z +
          -1.98412698298579493134e-04) *
             z +
         8.33333333332248946124e-03) *
            z +
        -1.66666666666666324348e-01;
    const vd sinA = a + (z * a) * sinR;
    const vd cosR = z * (((((z * -1.13596475577881948265e-11 + 2.08757232129817482790e-09) * z +
                            -2.75573143513906633035e-07) *
                               z +
                           2.48015872894767294178e-05) *
                              z +
                          -1.38888888888741095749e-03) *
                             z +
                         4.16666666666666019037e-02);
    const vd half = z * 0.5;
    const vd w = 1.0 - half;
    const vd cosA = w + (((1.0 - w) - half) + z * cosR);

    const vl swap = -(quadrant & 1);
    const vl c0 = ((vl) cosA & ~swap) | ((vl) sinA & swap);
    const vl s0 = ((vl) sinA & ~swap) | ((vl) cosA & swap);
    const vl signBit = vl{} + INT64_MIN;
    const vl cosSign = -(((quadrant + 1) >> 1) & 1) & signBit;
    const vl sinSign = -((quadrant >> 1) & 1) & signBit;
    cosOut = (vd) (c0 ^ cosSign);
    sinOut = (vd) (s0 ^ sinSign);
}

// The phase of each sample (the exact running sum, wrapped as the voice always has), then its cos and sin.
inline void phaseLanes (const Segment& segment, double& oscPhase, float* c, float* s)
{
    const double increment = segment.phaseIncrement;
    const bool wrapsOnce = increment >= 0.0 && increment < 1.0 && oscPhase >= 0.0 && oscPhase < 1.0;
    alignas (32) double phase[lanes];
    double p = oscPhase;
    for (int i = 0; i < segment.count; ++i)
    {
        p = p + increment;
        if (wrapsOnce)
        {
            if (p >= 1.0)
                p = p - 1.0;
        }
        else
            p = p - __builtin_floor (p);
        phase[i] = p;
    }
    for (int i = segment.count; i < lanes; ++i)
        phase[i] = 0.0;
    oscPhase = p;

    for (int half = 0; half < 2; ++half)
    {
        vd cosD, sinD;
        cosSinTurns (load<vd> (phase + 4 * half), cosD, sinD);
        store (c + 4 * half, __builtin_convertvector(cosD, vf4));
        store (s + 4 * half, __builtin_convertvector(sinD, vf4));
    }
}

// The harmonic sum of two segments side by side (independent rotation chains), each lane one sample:
// harmonic k + 1 comes from repeated rotation, (C, S) = (cos (k+1)theta, sin (k+1)theta).
// One rotation chain: steps (C, S) on to the next harmonic and adds that harmonic, at its start phase and
// ramped amplitude, to the sum. Plain variables rather than arrays, so every value stays in registers.
struct HarmonicChain
{
    vf cosTheta, sinTheta, lane, cosK, sinK, sum;

    HarmonicChain (const float* c, const float* s, float firstLane)
        : cosTheta (load<vf> (c)), sinTheta (load<vf> (s)),
          lane (vf{0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f} + firstLane), cosK (splat (1.0f)),
          sinK (vf{}), sum (vf{})
    {
    }

    inline void add (float partialCos, float partialSin, float amp, float ampStep)
    {
        const vf nextCos = cosK * cosTheta - sinK * sinTheta;
        sinK = cosK * sinTheta + sinK * cosTheta;
        cosK = nextCos;
        sum = sum + (cosK * splat (partialCos) - sinK * splat (partialSin)) *
                        (lane * splat (ampStep) + splat (amp));
    }
};

// The harmonic sum of one or two segments, each lane one sample; two run side by side as independent
// rotation chains, so neither waits on its own latency.
inline void sumHarmonics (const Segment* const* segment, int pair, const float* c, const float* s,
                          const float* partialCos, const float* partialSin, vf* harm)
{
    HarmonicChain first (c, s, segment[0]->firstLane);
    if (pair == 2)
    {
        HarmonicChain second (c + lanes, s + lanes, segment[1]->firstLane);
        const int sounding =
            segment[0]->sounding > segment[1]->sounding ? segment[0]->sounding : segment[1]->sounding;
#pragma GCC unroll 4
        for (int k = 0; k < sounding; ++k)
        {
            first.add (partialCos[k], partialSin[k], segment[0]->partialAmp[k],
                       segment[0]->partialAmpStep[k]);
            second.add (partialCos[k], partialSin[k], segment[1]->partialAmp[k],
                        segment[1]->partialAmpStep[k]);
        }
        harm[1] = second.sum;
    }
    else
    {
        for (int k = 0; k < segment[0]->sounding; ++k)
            first.add (partialCos[k], partialSin[k], segment[0]->partialAmp[k],
                       segment[0]->partialAmpStep[k]);
    }
    harm[0] = first.sum;
}

// The breath noise of one segment: each white sample runs through every band at once (a transposed
// direct-form-II band-pass, b1 = 0, with a ramped gain), then the bands are summed.
// One vector of bands: its coefficients, its two state values and its ramped gain.
// A band-pass's b2 is exactly -b0, so b2 n is -(b0 n) and the states are carried negated: the filter
// makes b0 n once, and every sum rounds to the negation of the one it stands for, with the same bits.
struct BandFilters
{
    vf b0, a1, a2, w1, w2, gain, step; // w1 = -z1, w2 = -z2

    BandFilters (const AudioState& state, const Segment& segment, int at)
        : b0 (load<vf> (state.bandB0 + at)), a1 (load<vf> (state.bandA1 + at)),
          a2 (load<vf> (state.bandA2 + at)), w1 (-load<vf> (state.bandS1 + at)),
          w2 (-load<vf> (state.bandS2 + at)), gain (load<vf> (segment.bandGain + at)),
          step (load<vf> (segment.bandGainStep + at))
    {
    }

    inline vf filter (vf n, vf lane)
    {
        const vf t = b0 * n;
        const vf y = t - w1; // b0 n + z1
        w1 = w2 + y * a1;    // -(z2 - y a1)
        w2 = t + y * a2;     // -(b2 n - y a2)
        return y * (step * lane + gain);
    }

    void keep (AudioState& state, int at) const
    {
        store (state.bandS1 + at, -w1);
        store (state.bandS2 + at, -w2);
    }
};

// The breath noise of one segment: each white sample runs through every band at once (a transposed
// direct-form-II band-pass, b1 = 0, with a ramped gain), then the bands are summed.
inline vf filterNoise (const Segment& segment, AudioState& state)
{
    static_assert (paddedBands == 3 * lanes);
    BandFilters low (state, segment, 0), middle (state, segment, lanes), high (state, segment, 2 * lanes);
    vf bands[lanes];
    for (int i = segment.count; i < lanes; ++i)
        bands[i] = vf{};
    for (int i = 0; i < segment.count; ++i)
    {
        const vf n = splat (segment.white[i]);
        const vf lane = splat (segment.firstLane + (float) i);
        const vf a = low.filter (n, lane);
        const vf b = middle.filter (n, lane);
        const vf c = high.filter (n, lane);
        bands[i] = (a + b) + c;
    }
    low.keep (state, 0);
    middle.keep (state, lanes);
    high.keep (state, 2 * lanes);
    return sumEachOfEight (bands);
}

void render (const Segment* segments, int count, AudioState& state, float* out)
{
    for (int first = 0; first < count; first += 2)
    {
        const int pair = count - first >= 2 ? 2 : 1;
        const Segment* segment[2] = {&segments[first], &segments[first + pair - 1]};

        alignas (32) float c[2 * lanes], s[2 * lanes];
        for (int j = 0; j < pair; ++j)
            phaseLanes (*segment[j], *state.oscPhase, c + lanes * j, s + lanes * j);

        vf harm[2];
        sumHarmonics (segment, pair, c, s, state.partialCos, state.partialSin, harm);

        for (int j = 0; j < pair; ++j)
        {
            const vf sound = filterNoise (*segment[j], state) + harm[j];
            const int n = segment[j]->count;
            if (n == lanes)
                store (out, sound);
            else
                for (int i = 0; i < n; ++i)
                    out[i] = sound[i];
            out += n;
        }
    }
}
} // namespace

extern const Kernels kernels;
const Kernels kernels{drawFrame, spectrum, render};
} // namespace VoiceKernels::VOICE_KERNELS_NAMESPACE
