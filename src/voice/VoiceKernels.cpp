#include "voice/VoiceKernels.h"

#include "voice/ReedBoreVoiceTables.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace VoiceKernels
{
namespace portable
{
extern const Kernels kernels;
}
#if TOLVO_VOICE_HAS_AVX2
namespace avx2
{
extern const Kernels kernels;
}
#endif

namespace
{
using VoiceArithmetic::uniformsBeforeNoise;
using VoiceArithmetic::xorshiftStep;

// The draw each lane of each group starts from, counted from the frame's first draw (1) on, in the
// frame's order of draws: vibrato rate and depth wander, then slow and fast wander of each harmonic in
// turn, then level and pitch wander, then one uniform per sample for the noise.
constexpr int firstDraw (int group, int lane)
{
    auto gaussian = [] (int g) { return VoiceArithmetic::uniformsPerGaussian * g + 1; };
    if (group < 3)
        return gaussian (2 + 2 * (8 * group + lane)); // slow wander of harmonic 8 * group + lane + 1
    if (group == 3)
    {
        constexpr int others[lanes] = {0, 1, 50, 51, 0, 1, 50, 51};
        return gaussian (others[lane]);
    }
    return uniformsBeforeNoise + 1 + lane;
}

JumpTables makeJumpTables()
{
    JumpTables tables{};
    // The generator is linear over the bits of its state: a jump of n steps maps a state to the XOR of
    // the images of its set bits, so each nibble's sixteen values are tabled once per lane.
    constexpr int mostSteps = uniformsBeforeNoise + lanes;
    static std::uint32_t bitImage[mostSteps + 1][32];
    for (int bit = 0; bit < 32; ++bit)
    {
        std::uint32_t x = std::uint32_t (1) << bit;
        for (int steps = 0; steps <= mostSteps; ++steps)
        {
            bitImage[steps][bit] = x;
            x = xorshiftStep (x);
        }
    }

    for (int group = 0; group < JumpTables::groups; ++group)
        for (int lane = 0; lane < lanes; ++lane)
        {
            const int steps = firstDraw (group, lane);
            for (int nibble = 0; nibble < 8; ++nibble)
                for (std::uint32_t value = 0; value < 16; ++value)
                {
                    std::uint32_t image = 0;
                    for (int bit = 0; bit < 4; ++bit)
                        if ((value >> bit) & 1u)
                            image ^= bitImage[steps][4 * nibble + bit];
                    tables.image[group][nibble][value][lane] = image;
                }
        }
    return tables;
}

// An envelope table as the kernels read it: each segment's value at its lower breakpoint and its slope.
void segmentLines (const std::array<float, ReedBoreVoiceTables::numBreakpoints>& values, float* at, float* slope)
{
    const auto& bp = ReedBoreVoiceTables::envelopeBreakpoints();
    for (size_t i = 0; i + 1 < (size_t) ReedBoreVoiceTables::numBreakpoints; ++i)
    {
        at[i] = values[i];
        slope[i] = (values[i + 1] - values[i]) / (bp[i + 1] - bp[i]);
    }
}

template <std::size_t size>
std::array<float, size> sum (const std::array<float, size>& a, const std::array<float, size>& b)
{
    std::array<float, size> r{};
    for (size_t i = 0; i < size; ++i)
        r[i] = a[i] + b[i];
    return r;
}

// A profile's tone at one pitch anchor: the fitted tables plus the offsets held everywhere plus the
// anchor's own.
void makeRegisterTone (const ToneProfile& profile, const ToneProfile::RegisterAnchor& anchor,
                       RegisterTone& r)
{
    using namespace ReedBoreVoiceTables;
    segmentLines (sum (sum (dynamicsSlopeDb, profile.dynamicsSlopeOffsetDb), anchor.dynamicsSlopeOffsetDb),
                  r.dynamicsAt, r.dynamicsSlope);
    segmentLines (sum (sum (baseEnvelopeDb, profile.envelopeOffsetDb), anchor.envelopeOffsetDb), r.baseAt,
                  r.baseSlope);
    for (size_t h = 0; h < (size_t) numLowHarmonics; ++h)
        r.lowBase[h] = lowHarmonicTable[h] + profile.lowHarmonicOffsetDb[h] + anchor.lowHarmonicOffsetDb[h];
    for (size_t k = 0; k < (size_t) paddedPartials; ++k)
        r.harmonicDb[k] = k % 2 == 0 ? 0.5f * anchor.oddEvenDb[k] : -0.5f * anchor.oddEvenDb[k]; // k = h - 1
    for (size_t b = 0; b < (size_t) numNoiseBands; ++b)
        r.bandBaseDb[b] = noiseBaseDb[b] + profile.noiseOffsetDb[b] + anchor.noiseOffsetDb[b];
    r.topRollOffDbPerOctave = anchor.topRollOffDbPerOctave;
    r.levelWanderScale = anchor.levelWanderDb / ToneProfile::defaultLevelWanderDb;
}

// The tables with a profile's offsets added to the four it moves; with none (or all offsets zero) each
// value is exactly the fitted one.
SpectrumTables makeSpectrumTables (const ToneProfile* profile)
{
    using namespace ReedBoreVoiceTables;
    const ToneProfile neutral;
    const ToneProfile& offsets = profile != nullptr ? *profile : neutral;

    SpectrumTables t{};
    const auto& bp = envelopeBreakpoints();
    for (size_t i = 0; i + 1 < (size_t) numBreakpoints; ++i)
    {
        t.breakpoint[i] = bp[i];
        t.breakpointAbove[i] = i + 2 < (size_t) numBreakpoints ? bp[i + 1] : INFINITY;
    }
    segmentLines (sum (dynamicsSlopeDb, offsets.dynamicsSlopeOffsetDb), t.tone.dynamicsAt, t.tone.dynamicsSlope);
    segmentLines (sum (baseEnvelopeDb, offsets.envelopeOffsetDb), t.tone.baseAt, t.tone.baseSlope);
    segmentLines (onsetSlopeDb, t.onsetAt, t.onsetSlope);
    segmentLines (dynamicsCurveDb, t.curveAt, t.curveSlope);
    t.log2Formant = std::log2 (formantHz);
    t.log2TrillBrightHigh = std::log2 (trillBrightHighHz);
    t.log2TrillBrightLow = std::log2 (trillBrightLowHz);
    for (size_t h = 0; h < (size_t) numLowHarmonics; ++h)
    {
        t.tone.lowBase[h] = lowHarmonicTable[h] + offsets.lowHarmonicOffsetDb[h];
        t.lowDynamics[h] = lowHarmonicTable[numLowHarmonics + h];
        t.lowOnset[h] = lowHarmonicTable[2 * numLowHarmonics + h];
        t.lowRegister[h] = lowHarmonicTable[3 * numLowHarmonics + h];
    }
    for (size_t b = 0; b < (size_t) paddedBands; ++b)
    {
        const bool real = b < (size_t) numNoiseBands;
        t.bandHz[b] = real ? noiseBandHz[b] : 1.0e9f;
        t.tone.bandBaseDb[b] = real ? noiseBaseDb[b] + offsets.noiseOffsetDb[b] : 0.0f;
        t.bandDynamicsDb[b] = real ? noiseDynamicsDb[b] : 0.0f;
        t.bandOnsetDb[b] = real ? noiseOnsetDb[b] : 0.0f;
    }
    t.tone.topRollOffDbPerOctave = ToneProfile::defaultTopRollOffDbPerOctave;
    t.tone.levelWanderScale = 1.0f;

    t.anchorCount = (int) std::min (offsets.anchors.size(), (size_t) SpectrumTables::maxAnchors);
    for (size_t a = 0; a < (size_t) t.anchorCount; ++a)
    {
        t.anchorNote[a] = offsets.anchors[a].note;
        makeRegisterTone (offsets, offsets.anchors[a], t.anchor[a].tone);
    }
    // Each anchor's way to the next, as the difference of their values: the highest goes nowhere.
    for (int a = 0; a + 1 < t.anchorCount; ++a)
    {
        constexpr size_t values = sizeof (RegisterTone) / sizeof (float);
        static_assert (values * sizeof (float) == sizeof (RegisterTone), "floats only");
        float here[values], next[values], toward[values];
        std::memcpy (here, &t.anchor[a].tone, sizeof here);
        std::memcpy (next, &t.anchor[a + 1].tone, sizeof next);
        for (size_t i = 0; i < values; ++i)
            toward[i] = next[i] - here[i];
        std::memcpy (&t.anchor[a].towardNext, toward, sizeof toward);
        t.anchorSpanInverse[a] = 1.0f / (t.anchorNote[a + 1] - t.anchorNote[a]);
    }
    t.attackTimeScale = offsets.attackTimeScale;
    t.onsetBrightnessScale = offsets.onsetBrightnessScale;
    return t;
}

std::atomic<int> pathOverride{-1};
} // namespace

const JumpTables& jumpTables()
{
    static const JumpTables tables = makeJumpTables();
    return tables;
}

const SpectrumTables& spectrumTables()
{
    static const SpectrumTables tables = makeSpectrumTables (nullptr);
    return tables;
}

SpectrumTables spectrumTablesFor (const ToneProfile& profile)
{
    return makeSpectrumTables (&profile);
}

bool isSupported (Path path)
{
    switch (path)
    {
        case Path::portable:
            return true;
        case Path::avx2:
#if TOLVO_VOICE_HAS_AVX2
            // Also asks whether the system saves the wide registers; safe before constructors have run.
            __builtin_cpu_init();
            return __builtin_cpu_supports ("avx2");
#else
            return false;
#endif
    }
    return false;
}

const Kernels& kernelsFor (Path path)
{
#if TOLVO_VOICE_HAS_AVX2
    if (path == Path::avx2 && isSupported (Path::avx2))
        return avx2::kernels;
#endif
    (void) path;
    return portable::kernels;
}

std::vector<Path> supportedPaths()
{
    std::vector<Path> paths;
    for (auto path : {Path::portable, Path::avx2})
        if (isSupported (path))
            paths.push_back (path);
    return paths;
}

Path bestPath()
{
    return isSupported (Path::avx2) ? Path::avx2 : Path::portable;
}

void overridePath (const Path* path)
{
    pathOverride.store (path != nullptr ? (int) *path : -1);
}

Path chosenPath()
{
    const int forced = pathOverride.load();
    if (forced >= 0 && isSupported ((Path) forced))
        return (Path) forced;
    return bestPath();
}
} // namespace VoiceKernels
