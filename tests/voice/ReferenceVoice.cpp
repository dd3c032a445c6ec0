// Keeps its own arithmetic (generator, draws, 2^x) rather than the voice's shared header, on purpose:
// its independence from the voice is what the fidelity test measures.
#include "ReferenceVoice.h"

#include "voice/ReedBoreVoiceTables.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

namespace
{
constexpr float twoPiF = 6.2831855f;
constexpr double twoPi = 6.283185307179586;

// lo below lo, otherwise min(hi, v): a NaN lands on hi.
inline float clampValue (float v, float lo, float hi)
{
    return v < lo ? lo : std::min (hi, v);
}

// x already in [0, 1].
inline float smoothstep (float x)
{
    return (3.0f - 2.0f * x) * (x * x);
}

// 10^(db / 20). Without a trill the level factors are 0 dB, where the power is exactly 1 anyway.
inline float dbToGain (float db)
{
    return db == 0.0f ? 1.0f : std::pow (10.0f, db / 20.0f);
}

// One-pole factor a(tau) = exp(-dt / tau).
inline float onePole (float dt, float tau)
{
    return std::exp (-dt / tau);
}

// Moves s toward x by (1 - a) of the distance: one frame of a one-pole smoother.
inline void smoothToward (float& s, float x, float a)
{
    s = s + (1.0f - a) * (x - s);
}

constexpr std::uint32_t xorshiftStep (std::uint32_t x)
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// The state read as a signed 32-bit number, times 2^-31: a value in [-1, 1).
inline float toUniform (std::uint32_t x)
{
    return (float) (std::int32_t) x * 4.656612873077393e-10f;
}

// The xorshift step is linear over the bits, so many steps at once are the XOR of four byte tables.
// The control frame splits its draws into eight chains that run side by side (one SIMD register pair):
// chain j produces draws 26j+1 .. 26j+26, and its start is found by jumping 26 steps from the last.
constexpr int frameChains = 8;
using JumpTable = std::array<std::array<std::uint32_t, 256>, 4>;

constexpr JumpTable makeJumpTable (int steps)
{
    // The image of each single bit, then every byte value as the XOR of the images of its bits: few
    // enough steps for any compiler's constant evaluation.
    std::array<std::uint32_t, 32> bitImage{};
    for (int bit = 0; bit < 32; ++bit)
    {
        std::uint32_t x = std::uint32_t (1) << bit;
        for (int i = 0; i < steps; ++i)
            x = xorshiftStep (x);
        bitImage[(size_t) bit] = x;
    }

    JumpTable table{};
    for (int byte = 0; byte < 4; ++byte)
        for (std::uint32_t value = 0; value < 256; ++value)
        {
            std::uint32_t image = 0;
            for (int bit = 0; bit < 8; ++bit)
                if ((value >> bit) & 1u)
                    image ^= bitImage[(size_t) (8 * byte + bit)];
            table[(size_t) byte][value] = image;
        }
    return table;
}

inline std::uint32_t jumpAhead (const JumpTable& table, std::uint32_t x)
{
    return table[0][x & 0xff] ^ table[1][(x >> 8) & 0xff] ^ table[2][(x >> 16) & 0xff] ^ table[3][x >> 24];
}

// Where the frame keeps Gaussian g (in draw order: vibrato rate and depth wander, then slow and fast
// wander of harmonic 1, of harmonic 2, ..., then level and pitch wander): the slow wanders of the 24
// partials together, then the fast ones, so the wander step runs over whole registers.
constexpr size_t frameGaussianSlot (size_t g, size_t partials)
{
    if (g < 2 || g >= 2 + 2 * partials)
        return g;
    const size_t k = (g - 2) / 2;
    return (g - 2) % 2 == 0 ? 2 + k : 2 + partials + k;
}

// Gaussian g is (u[4g] + u[4g+1] + u[4g+2] + u[4g+3]) * 0.866, with draw n of the frame stored at
// (n % chainLength) * frameChains + n / chainLength. Expanded per g, so every position is a constant.
template <size_t chainLength, size_t partials, size_t draws, size_t gaussianCount, size_t... g>
inline void sumFourDraws (const std::array<float, draws>& uniforms,
                          std::array<float, gaussianCount>& gaussians, std::index_sequence<g...>)
{
    constexpr auto slot = [] (size_t n) { return (n % chainLength) * frameChains + n / chainLength; };
    ((gaussians[frameGaussianSlot (g, partials)] = (uniforms[slot (4 * g)] + uniforms[slot (4 * g + 1)] +
                                                    uniforms[slot (4 * g + 2)] + uniforms[slot (4 * g + 3)]) *
                                                   0.866f),
     ...);
}

// The audio loop's kernels stay out of line: compiled on their own, their fixed-size lane loops become
// whole SIMD registers, which they do not reliably when merged into the larger render function.
#if defined(_MSC_VER)
#define TOLVO_KERNEL __declspec(noinline)
#else
#define TOLVO_KERNEL __attribute__ ((noinline))
#endif

// The harmonic sum of one control frame, each lane one sample: harmonic k + 1 comes from repeated
// rotation, (C, S) = (cos (k+1)theta, sin (k+1)theta), at its start phase and amplitude.
template <size_t lanes, size_t partials>
TOLVO_KERNEL void sumHarmonics (const std::array<float, lanes>& c, const std::array<float, lanes>& sn,
                                const std::array<float, partials>& partialCos,
                                const std::array<float, partials>& partialSin,
                                const std::array<std::array<float, lanes>, partials>& ampLane,
                                size_t sounding, std::array<float, lanes>& harmOut)
{
    std::array<float, lanes> cosK, sinK, harm{};
    cosK.fill (1.0f);
    sinK.fill (0.0f);
    for (size_t k = 0; k < std::min (sounding, partials); ++k)
    {
        const float pc = partialCos[k], ps = partialSin[k];
        for (size_t i = 0; i < lanes; ++i)
        {
            const float nextCos = cosK[i] * c[i] - sinK[i] * sn[i];
            sinK[i] = cosK[i] * sn[i] + sinK[i] * c[i];
            cosK[i] = nextCos;
            harm[i] = harm[i] + (cosK[i] * pc - sinK[i] * ps) * ampLane[k][i];
        }
    }
    harmOut = harm;
}

// The breath noise of up to one frame: each white sample runs through every band at once (a transposed
// direct-form-II band-pass, b1 = 0, with a ramped gain); the band outputs are then summed in band order.
// Only the first `bands` entries are summed; the rest pad the arrays to whole registers.
template <size_t bands, size_t lanes, size_t padded>
TOLVO_KERNEL void filterNoise (const std::array<float, lanes>& white, int count,
                               const std::array<float, padded>& b0, const std::array<float, padded>& b2,
                               const std::array<float, padded>& a1, const std::array<float, padded>& a2,
                               std::array<float, padded>& s1, std::array<float, padded>& s2,
                               std::array<float, padded>& gain, const std::array<float, padded>& step,
                               std::array<float, lanes>& noise)
{
    // Local copies of the running state, so the compiler sees that nothing else can change it.
    auto z1 = s1, z2 = s2, g = gain;
    for (size_t i = 0; i < (size_t) count; ++i)
    {
        const float n = white[i];
        std::array<float, padded> weighted;
        for (size_t b = 0; b < padded; ++b)
        {
            const float y = n * b0[b] + z1[b];
            z1[b] = z2[b] - y * a1[b];
            z2[b] = n * b2[b] - y * a2[b];
            weighted[b] = y * g[b];
            g[b] = g[b] + step[b];
        }

        float sum = 0.0f;
        for (size_t b = 0; b < bands; ++b)
            sum = sum + weighted[b];
        noise[i] = sum;
    }
    s1 = z1;
    s2 = z2;
    gain = g;
}

inline float attackPower (float curve)
{
    return std::pow (2.0f, 2.0f * clampValue (curve, -1.0f, 1.0f));
}
} // namespace

ReferenceVoice::ReferenceVoice()
{
    // Each note number is held at most once, so MIDI needs at most 128 entries: noteOn never grows it.
    heldNotes.reserve ((size_t) maxHeldNotes);

    for (int k = 0; k < numNoiseBands; ++k)
    {
        const float fc = ReedBoreVoiceTables::noiseBandHz[(size_t) k];
        const float q = std::log2 (std::max (1.0f, fc) / 1700.0f) / 0.8f;
        noiseFormantBandDb[(size_t) k] = noiseFormantDb * std::exp (-0.5f * (q * q));
    }

    computeFrameConstants();
}

void ReferenceVoice::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;

    for (int k = 0; k < numNoiseBands; ++k)
    {
        const double f = std::min (0.45 * sampleRate, (double) ReedBoreVoiceTables::noiseBandHz[(size_t) k]);
        const double w = twoPi * f / sampleRate;
        const double alpha = std::sin (w) / 8.636; // Q = 4.318, constant 0 dB peak gain
        bandB0[(size_t) k] = (float) (alpha / (1.0 + alpha));
        bandB2[(size_t) k] = (float) (-alpha / (1.0 + alpha));
        bandA1[(size_t) k] = (float) (-2.0 * std::cos (w) / (1.0 + alpha));
        bandA2[(size_t) k] = (float) ((1.0 - alpha) / (1.0 + alpha));
    }

    computeFrameConstants();
    reset();
}

void ReferenceVoice::computeFrameConstants()
{
    const float dt = 8.0f / (float) sampleRate;
    frame.dt = dt;
    frame.nyquistLimit = 0.45f * (float) sampleRate;
    frame.smooth20ms = onePole (dt, 0.02f);
    frame.smooth30ms = onePole (dt, 0.03f);
    frame.smooth60ms = onePole (dt, 0.06f);
    frame.smooth80ms = onePole (dt, 0.08f);
    frame.smooth150ms = onePole (dt, 0.15f);

    auto wander = [dt] (float tau, float& a, float& noise)
    {
        a = onePole (dt, tau);
        noise = std::sqrt (1.0f - a * a);
    };
    wander (0.6f, frame.vibRateWanderA, frame.vibRateWanderNoise);
    wander (0.9f, frame.vibDepthWanderA, frame.vibDepthWanderNoise);
    wander (std::max (slowJitterSeconds, 0.001f), frame.slowJitterA, frame.slowJitterNoise);
    wander (std::max (fastJitterSeconds, 0.001f), frame.fastJitterA, frame.fastJitterNoise);
    wander (std::max (levelJitterSeconds, 0.001f), frame.levelJitterA, frame.levelJitterNoise);
    wander (std::max (pitchJitterSeconds, 0.001f), frame.pitchJitterA, frame.pitchJitterNoise);
    glideMsUsed = std::numeric_limits<float>::quiet_NaN(); // the glide depends on the rate
}

void ReferenceVoice::reset()
{
    bandS1.fill (0.0f);
    bandS2.fill (0.0f);

    partialAmp.fill (0.0f);
    partialAmpStep.fill (0.0f);
    bandGain.fill (0.0f);
    bandGainStep.fill (0.0f);
    slowJitter.fill (0.0f);
    fastJitter.fill (0.0f);
    levelJitter = 0.0f;
    pitchJitter = 0.0f;
    partialCos.fill (1.0f);
    partialSin.fill (0.0f);

    snapNext = true;
    heldNotes.clear(); // keeps the reserved capacity
    gate = false;
    envelope = 0.0f;
    attackProgress = 0.0f;
    legatoGain = 1.0f;
    attackBurst = 0.0f;
    frameCounter = 0;
}

//==============================================================================
// Notes

void ReferenceVoice::noteOn (int note, float noteVelocity)
{
    std::erase_if (heldNotes, [note] (const HeldNote& h) { return h.note == note; });

    // Only note numbers beyond MIDI's 128 can fill the stack; forget the oldest key rather than grow it.
    if (heldNotes.size() >= (size_t) maxHeldNotes)
        heldNotes.erase (heldNotes.begin());

    heldNotes.push_back ({(std::int32_t) note, noteVelocity});
    startNote (note, noteVelocity);
}

void ReferenceVoice::noteOff (int note)
{
    std::erase_if (heldNotes, [note] (const HeldNote& h) { return h.note == note; });

    if (!heldNotes.empty())
        targetNote = (float) heldNotes.back().note; // glide back to the newest key still held
    else if (gate)
        startRelease();
}

void ReferenceVoice::allNotesOff()
{
    heldNotes.clear();

    if (gate)
        startRelease();
}

void ReferenceVoice::startRelease()
{
    gate = false;
    releaseStep =
        (float) (std::max (0.001f, envelope) / std::max (1.0, settings.releaseMs * 0.001f * sampleRate));
}

void ReferenceVoice::startNote (int note, float noteVelocity)
{
    targetNote = (float) note;
    velocity = noteVelocity;

    const float spread = settings.vibDepthSpread > 0.0f ? settings.vibDepthSpread : 0.0f;
    noteVibTarget = clampValue (std::exp (nextGaussian() * spread), 0.55f, 1.6f);

    if (gate && envelope >= 0.0001f)
    {
        // Legato: the pitch glides from where it is, the level dips, the vibrato eases back.
        legatoGain = 1.0f - clampValue (settings.legatoDip, 0.0f, 1.0f);
        vibClock = std::min (vibClock, 0.001f * (settings.vibDelayMs + 0.55f * settings.vibFadeMs));
        gate = true;
        trillClock = 0.0f;

        if (attackProgress >= 1.0f)
            envelope = 1.0f;

        return;
    }

    currentNote = targetNote;
    attackBurst = 1.0f;
    vibClock = 0.0f;
    vibFade = 0.0f;
    onsetClock = 0.0f;
    scoopClock = 0.0f;
    legatoGain = 1.0f;

    if (envelope >= 0.0001f)
    {
        // Re-attack during a release: continue the attack from the present level, without a jump.
        attackProgress = std::pow (envelope, 1.0f / attackPower (settings.attackCurve));
    }
    else
    {
        // From silence: new random start phases, and the first frame sets every level at once. A trill
        // that sounded before the silence is over: its activity would otherwise start the note at the
        // trill's level floor and accent, a click.
        envelope = 0.0f;
        attackProgress = 0.0f;
        snapNext = true;
        trillEnergy = 0.0f;

        for (int k = 0; k < numPartials; ++k)
        {
            const float phi = (nextUniform() * 0.5f + 0.5f) * twoPiF;
            partialCos[(size_t) k] = std::cos (phi);
            partialSin[(size_t) k] = std::sin (phi);
        }
    }

    gate = true;
    trillClock = 0.0f;
}

//==============================================================================
// Random source: one xorshift32 sequence for every draw of the voice.

float ReferenceVoice::nextUniform()
{
    rngState = xorshiftStep (rngState);
    return toUniform (rngState);
}

float ReferenceVoice::nextGaussian()
{
    const float u1 = nextUniform();
    const float u2 = nextUniform();
    const float u3 = nextUniform();
    const float u4 = nextUniform();
    return (u1 + u2 + u3 + u4) * 0.866f;
}

void ReferenceVoice::drawFrameGaussians (std::array<float, gaussiansPerFrame>& gaussians)
{
    // The same sequence as gaussiansPerFrame calls of nextGaussian, drawn on eight chains at once.
    constexpr int draws = 4 * gaussiansPerFrame;
    constexpr int chainLength = draws / frameChains;
    static_assert (draws % frameChains == 0);
    static constexpr JumpTable chainJump = makeJumpTable (chainLength);

    std::array<std::uint32_t, frameChains> chain;
    chain[0] = xorshiftStep (rngState);
    for (size_t j = 1; j < (size_t) frameChains; ++j)
        chain[j] = jumpAhead (chainJump, chain[j - 1]);

    // uniforms[s * frameChains + j] is draw number j * chainLength + s of the frame.
    std::array<float, draws> uniforms;
    for (size_t s = 0; s < (size_t) chainLength; ++s)
    {
        for (size_t j = 0; j < (size_t) frameChains; ++j)
            uniforms[s * frameChains + j] = toUniform (chain[j]);
        if (s + 1 < (size_t) chainLength)
            for (auto& x : chain)
                x = xorshiftStep (x);
    }
    rngState = chain[frameChains - 1];

    sumFourDraws<chainLength, numPartials> (uniforms, gaussians,
                                            std::make_index_sequence<gaussiansPerFrame>());
}

//==============================================================================
// Spectral model

float ReferenceVoice::harmonicLevelDb (float freq, int harmonic, float dynamics, float onsetBrightness,
                                      float registerPosition)
{
    const float y = std::log2 (freq);
    float levelDb = 0.0f;
    envelopeLevelsDb (ToneTables{}, &y, 1, harmonic, dynamics, onsetBrightness, registerPosition, &levelDb);
    return levelDb;
}

void ReferenceVoice::setToneProfile (const ToneProfile& profile)
{
    tone = ToneTables{};
    for (size_t i = 0; i < tone.baseEnvelopeDb.size(); ++i)
    {
        tone.baseEnvelopeDb[i] += profile.envelopeOffsetDb[i];
        tone.dynamicsSlopeDb[i] += profile.dynamicsSlopeOffsetDb[i];
    }
    for (size_t h = 0; h < profile.lowHarmonicOffsetDb.size(); ++h)
        tone.lowHarmonicTable[h] += profile.lowHarmonicOffsetDb[h];
    for (size_t k = 0; k < tone.noiseBaseDb.size(); ++k)
        tone.noiseBaseDb[k] += profile.noiseOffsetDb[k];
}

void ReferenceVoice::envelopeLevelsDb (const ToneTables& tables, const float* logFreq, int count, int firstHarmonic,
                                      float dynamics, float onsetBrightness, float registerPosition, float* levelDb)
{
    using namespace ReedBoreVoiceTables;
    const auto& baseEnvelopeDb = tables.baseEnvelopeDb;
    const auto& dynamicsSlopeDb = tables.dynamicsSlopeDb;
    const auto& lowHarmonicTable = tables.lowHarmonicTable;
    const auto& bp = envelopeBreakpoints();
    constexpr int last = numBreakpoints - 1;
    const auto n = (size_t) std::clamp (count, 0, numPartials);

    // Every pass runs over all lanes, so it fills whole registers; lanes beyond n carry zeros and are
    // never returned.
    std::array<float, numPartials> y{};
    std::copy_n (logFreq, n, y.begin());

    // x is y held within the breakpoints, and its segment the largest breakpoint at or below it: as the
    // breakpoints ascend, the number of them from the second to the second-to-last at or below x.
    std::array<float, numPartials> x;
    const float bottom = bp[0], top = bp[last] - 0.0001f;
    for (size_t k = 0; k < (size_t) numPartials; ++k)
        x[k] = y[k] < bottom ? bottom : std::min (y[k], top);
    std::array<int, numPartials> segment{};
    for (size_t i = 1; i < (size_t) last; ++i)
    {
        const float breakpoint = bp[i];
        for (size_t k = 0; k < (size_t) numPartials; ++k)
            segment[k] += breakpoint <= x[k] ? 1 : 0;
    }

    // The four tables read at x, interpolated within the segment.
    const float curve = dynamics - 0.2f;
    const float curveSquared = curve * curve;
    std::array<float, numPartials> levels;
    for (size_t k = 0; k < (size_t) numPartials; ++k)
    {
        const auto i = (size_t) segment[k];
        const float t = (x[k] - bp[i]) / (bp[i + 1] - bp[i]);
        const float u = 1.0f - t;
        levels[k] = (u * dynamicsSlopeDb[i] + t * dynamicsSlopeDb[i + 1]) * dynamics +
                    (u * baseEnvelopeDb[i] + t * baseEnvelopeDb[i + 1]) +
                    (u * onsetSlopeDb[i] + t * onsetSlopeDb[i + 1]) * onsetBrightness +
                    (u * dynamicsCurveDb[i] + t * dynamicsCurveDb[i + 1]) * curveSquared;
    }

    // The six lowest harmonics carry their own corrections.
    for (size_t k = 0; k < n && firstHarmonic + (int) k <= numLowHarmonics; ++k)
    {
        const int harmonic = firstHarmonic + (int) k;
        if (harmonic >= 1)
        {
            const auto h = (size_t) harmonic - 1;
            levels[k] += dynamics * lowHarmonicTable[numLowHarmonics + h] + lowHarmonicTable[h] +
                         onsetBrightness * lowHarmonicTable[2 * numLowHarmonics + h] +
                         registerPosition * lowHarmonicTable[3 * numLowHarmonics + h];
        }
    }

    // 10 dB per octave above the last breakpoint.
    const float lastBreakpoint = bp[last];
    std::array<float, numPartials> rolledOff, result;
    for (size_t k = 0; k < (size_t) numPartials; ++k)
        rolledOff[k] = levels[k] - 10.0f * (y[k] - lastBreakpoint);
    for (size_t k = 0; k < (size_t) numPartials; ++k)
        result[k] = y[k] > lastBreakpoint ? rolledOff[k] : levels[k];

    std::copy_n (result.begin(), n, levelDb);
}

//==============================================================================
// Control frame

void ReferenceVoice::updateControl()
{
    const auto& s = settings;
    const float dt = frame.dt;

    // Every Gaussian of the frame: vibrato rate and depth wander, the slow wander of harmonics 1..24, their
    // fast wander, then the level and the pitch wander (drawn with slow and fast alternating per harmonic).
    std::array<float, gaussiansPerFrame> gaussian;
    drawFrameGaussians (gaussian);

    // Glide: a one-pole toward the target note, with glideMs as time constant.
    if (s.glideMs != glideMsUsed)
    {
        const double g = std::max (1.0, s.glideMs * 0.001f * sampleRate * 0.125);
        glideFactor = (float) (1.0 - std::exp (-1.0 / g));
        glideMsUsed = s.glideMs;
    }
    currentNote = currentNote + glideFactor * (targetNote - currentNote);

    // Vibrato.
    smoothToward (vibratoSmoothed, vibratoInput, frame.smooth30ms);
    vibClock = vibClock + dt;

    vibRateWander = frame.vibRateWanderA * vibRateWander + gaussian[0] * frame.vibRateWanderNoise;
    vibDepthWander = frame.vibDepthWanderA * vibDepthWander + gaussian[1] * frame.vibDepthWanderNoise;

    smoothToward (noteVibFactor, noteVibTarget, frame.smooth150ms);

    const float irregularity = clampValue (s.vibIrregularity, 0.0f, 1.0f);
    const float rate = std::max (0.1f, (irregularity * 0.8f * vibRateWander + 1.0f) * s.vibRateHz);
    const float phase = vibPhase + rate * dt;
    vibPhase = phase - std::floor (phase);

    const float fadeX =
        clampValue ((vibClock - 0.001f * s.vibDelayMs) / std::max (0.001f * s.vibFadeMs, 0.01f), 0.0f, 1.0f);
    smoothToward (vibFade, smoothstep (fadeX), frame.smooth80ms);

    const float vibratoGain = std::max (0.0f, irregularity * 0.75f * vibDepthWander + 1.0f) * vibFade *
                              vibratoSmoothed * noteVibFactor;
    const float vibratoCents = std::sin (twoPiF * vibPhase) * vibratoGain * s.vibDepthCents;
    // The level swells 1.75 rad ahead of the pitch.
    ampModGain =
        clampValue (s.vibAmpMod, 0.0f, 1.0f) * vibratoGain * std::sin (twoPiF * vibPhase + 1.75f) + 1.0f;

    // Trill.
    trillPosition = 0.0f;
    trillClock = trillClock + dt;
    float trillDrive = 0.0f;

    if (s.trillSemitones > 0.0f)
    {
        const float rise = std::max (s.trillRiseMs, 1.0f) * 0.001f;
        const float hold = s.trillHoldMs * 0.001f;
        const float fall = std::max (s.trillFallMs, 1.0f) * 0.001f;
        const float gap = s.trillGapMs * 0.001f;
        const float period = rise + hold + fall + gap;
        const auto cycles = std::max (s.trillRepeats, (std::int32_t) 1);
        float t = trillClock - 0.001f * s.trillDelayMs;

        if ((float) cycles * period > t)
        {
            t = std::max (0.0f, t);
            trillDrive = 0.6f * std::exp (-t / 0.4f) + 0.4f;
            const float c = t - std::floor (t / period) * period;

            if (c < rise)
                trillPosition = smoothstep (clampValue (c / rise, 0.0f, 1.0f));
            else if (c < rise + hold)
                trillPosition = 1.0f;
            else if (c < rise + hold + fall)
                trillPosition = 1.0f - smoothstep (clampValue ((c - rise - hold) / fall, 0.0f, 1.0f));
            else
                trillPosition = 0.0f;
        }
    }

    smoothToward (trillEnergy, trillDrive, trillDrive > trillEnergy ? frame.smooth20ms : frame.smooth80ms);

    // Scoop: a fresh note starts scoopCents flat and rises along r^1.5.
    scoopClock = scoopClock + dt;
    const float r = std::max (0.0f, 1.0f - scoopClock / std::max (0.001f * s.scoopMs, 0.05f));
    scoopOffsetCents = -s.scoopCents * r * std::sqrt (r);

    // Slow and fast level wander of each partial, including those above the Nyquist limit.
    const float wanderScale = std::max (s.partialJitter, 0.0f);
    const float* slowGaussian = gaussian.data() + 2;
    const float* fastGaussian = gaussian.data() + 2 + numPartials;
    // Constants copied to locals: the compiler then knows the stores below cannot change them.
    const float slowA = frame.slowJitterA, slowNoise = frame.slowJitterNoise;
    const float fastA = frame.fastJitterA, fastNoise = frame.fastJitterNoise;
    const auto slowDb = slowJitterDb, fastDb = fastJitterDb;
    auto wander = [&] (size_t k, size_t i)
    {
        slowJitter[k] = slowA * slowJitter[k] + slowGaussian[k] * slowNoise * slowDb[i] * wanderScale;
        fastJitter[k] = fastA * fastJitter[k] + fastGaussian[k] * fastNoise * fastDb[i] * wanderScale;
    };
    constexpr size_t tabled = std::tuple_size_v<decltype (slowJitterDb)>; // harmonics above use the last
    for (size_t k = 0; k < tabled; ++k)
        wander (k, k);
    for (size_t k = tabled; k < (size_t) numPartials; ++k)
        wander (k, tabled - 1);

    // Whole-voice level and pitch wander.
    levelJitter = frame.levelJitterA * levelJitter + frame.levelJitterNoise * levelJitterDb * gaussian[50];
    pitchJitter = frame.pitchJitterA * pitchJitter + frame.pitchJitterNoise * pitchJitterCents * gaussian[51];

    // Pitch.
    const float semitones = s.trillSemitones * trillPosition + currentNote + pitchBendSemitones - 69.0f +
                            0.01f * (vibratoCents + scoopOffsetCents + pitchJitter);
    frequencyHz = clampValue (s.a4Hz * std::pow (2.0f, semitones / 12.0f), 30.0f, 1800.0f);

    // Envelope: attack, hold at 1, or linear release.
    if (gate && attackProgress < 1.0f)
    {
        attackProgress =
            (float) std::min (1.0, attackProgress + 8.0 / std::max (1.0, s.attackMs * 0.001f * sampleRate));
        if (s.attackCurve != attackCurveUsed)
        {
            attackExponent = attackPower (s.attackCurve);
            attackCurveUsed = s.attackCurve;
        }
        envelope = std::pow (attackProgress, attackExponent);
    }
    else if (gate)
    {
        envelope = 1.0f;
    }
    else
    {
        envelope = std::max (0.0f, envelope - 8.0f * releaseStep);
    }

    // Legato dip recovery and the onset noise burst.
    smoothToward (legatoGain, 1.0f, frame.smooth60ms);
    attackBurst = attackBurst * frame.smooth30ms;

    // Breath, scaled by velocity.
    smoothToward (breathLevel, clampValue (breathInput, 0.0f, 1.45f) * clampValue (velocity, 0.0f, 1.0f),
                  frame.smooth30ms);

    // Onset brightness: held for onsetBrightDelayMs after a fresh start, then faded out.
    onsetClock = onsetClock + dt;
    const float onsetBrightness =
        1.0f - smoothstep (clampValue ((onsetClock - 0.001f * s.onsetBrightDelayMs) /
                                           std::max (0.001f * s.onsetBrightMs, 0.05f),
                                       0.0f, 1.0f));

    lastFrame.vibratoCents = vibratoCents;
    lastFrame.trillDrive = trillDrive;
    lastFrame.onsetBrightness = onsetBrightness;

    updateLevelAndSpectrum (onsetBrightness);
}

void ReferenceVoice::updateLevelAndSpectrum (float onsetBrightness)
{
    using namespace ReedBoreVoiceTables;
    const auto& s = settings;

    // Voice level.
    const float trillActivity = clampValue (trillEnergy / 0.4f, 0.0f, 1.0f);
    const float gateOn = gate ? 1.0f : 0.0f;
    float level = dbToGain (trillActivity * s.trillAccentDb)
                  // a trilled note keeps trillLevelFloor of full level through a slow attack
                  * ((1.0f - envelope) * clampValue (s.trillLevelFloor, 0.0f, 1.0f) * trillActivity * gateOn +
                     envelope) *
                  legatoGain * ampModGain * dbToGain (-s.trillDipDb * trillPosition) * dbToGain (levelJitter);
    level = std::max (level, 0.00001f);

    const float levelDb = 20.0f * std::log10 (level) + breathLevel * levelPerBreathDb + levelOffsetDb;
    const float dynamics = (clampValue (levelDb, -38.0f, -11.0f) + 24.0f) / 10.0f;
    const float voiceAmplitude = std::pow (10.0f, (levelDb - outputRefDb) / 20.0f) * s.outputGain;
    const float registerPosition = clampValue (std::log2 (frequencyHz / 350.0f), -0.5f, 0.5f);

    // Harmonic levels below the Nyquist limit. Each pass applies one operation to every harmonic, so
    // the arithmetic runs over whole registers and the math calls run back to back. Harmonic frequencies
    // ascend, so those below the limit are the first `count`; the math calls run for those alone.
    const float nyquistLimit = frame.nyquistLimit;
    std::array<float, numPartials> freq, logFreq{}, formant{}, levelDbs{};
    int count = 0;
    for (int k = 0; k < numPartials; ++k)
    {
        freq[(size_t) k] = (float) (k + 1) * frequencyHz;
        count += freq[(size_t) k] < nyquistLimit ? 1 : 0;
    }
    const auto sounding = (size_t) count;

    for (size_t k = 0; k < sounding; ++k)
        logFreq[k] = std::log2 (freq[k]);
    for (size_t k = 0; k < sounding; ++k)
        formant[k] = std::log2 (std::max (1.0f, freq[k]) / 1700.0f);
    for (size_t k = 0; k < (size_t) numPartials; ++k)
    {
        const float q = formant[k] / 0.8f;
        formant[k] = -0.5f * (q * q);
    }
    for (size_t k = 0; k < sounding; ++k)
        formant[k] = std::exp (formant[k]); // 0.8-octave bump at 1700 Hz

    envelopeLevelsDb (tone, logFreq.data(), count, 1, dynamics, onsetBrightness, registerPosition, levelDbs.data());
    for (size_t k = 0; k < (size_t) numPartials; ++k)
        levelDbs[k] = levelDbs[k] + slowJitter[k] + fastJitter[k] + harmonicFormantDb * formant[k];

    if (trillEnergy > 0.001f)
    {
        // A bump at 2400 Hz minus a smaller one at 1200 Hz.
        std::array<float, numPartials> high{}, low{};
        for (size_t k = 0; k < (size_t) numPartials; ++k)
        {
            high[k] = freq[k] / 2400.0f;
            low[k] = freq[k] / 1200.0f;
        }
        for (size_t k = 0; k < sounding; ++k)
        {
            high[k] = std::log2 (high[k]);
            low[k] = std::log2 (low[k]);
        }
        for (size_t k = 0; k < (size_t) numPartials; ++k)
        {
            const float h = 2.0f * high[k];
            const float l = low[k] / 0.4f;
            high[k] = -0.5f * (h * h);
            low[k] = -0.5f * (l * l);
        }
        for (size_t k = 0; k < sounding; ++k)
        {
            high[k] = std::exp (high[k]);
            low[k] = std::exp (low[k]);
        }
        for (size_t k = 0; k < (size_t) numPartials; ++k)
            levelDbs[k] = levelDbs[k] + (high[k] - 0.35f * low[k]) * trillEnergy * s.trillBrightDb;
    }

    std::array<float, numPartials> exponent;
    for (size_t k = 0; k < (size_t) numPartials; ++k)
        exponent[k] = levelDbs[k] / 20.0f;
    for (size_t k = 0; k < sounding; ++k)
        harmonicLevel[k] = std::pow (10.0f, exponent[k]);

    float power = 0.0f;
    for (size_t k = 0; k < sounding; ++k)
        power = power + harmonicLevel[k] * harmonicLevel[k];

    // Partial targets, normalised so the harmonic sum has RMS voiceAmplitude.
    const float scale = voiceAmplitude * 1.4142137f / std::sqrt (std::max (power, 1e-20f));
    std::array<float, numPartials> target;
    for (size_t k = 0; k < (size_t) numPartials; ++k)
        target[k] = scale * harmonicLevel[k];
    for (size_t k = 0; k < (size_t) numPartials; ++k)
        target[k] = k < sounding ? target[k] : 0.0f;
    if (snapNext)
        partialAmp = target;
    for (size_t k = 0; k < (size_t) numPartials; ++k)
        partialAmpStep[k] = (target[k] - partialAmp[k]) * 0.125f;

    // Noise-band gains: power relative to the harmonics, with the onset burst above 700 Hz.
    const float burst = clampValue (s.attackNoise, 0.0f, 1.0f) * 6.0f * attackBurst + 1.0f;
    const float harmonicPower = 2.0f * (voiceAmplitude * voiceAmplitude);
    std::array<float, numNoiseBands> bandPower;
    for (size_t k = 0; k < (size_t) numNoiseBands; ++k)
        bandPower[k] = (noiseFormantBandDb[k] + (dynamics * noiseDynamicsDb[k] + tone.noiseBaseDb[k] +
                                                 onsetBrightness * noiseOnsetDb[k] + noiseOffsetDb)) /
                       10.0f;
    for (size_t k = 0; k < (size_t) numNoiseBands; ++k)
        bandPower[k] = nyquistLimit > noiseBandHz[k] ? std::pow (10.0f, bandPower[k]) : 0.0f;

    // Computed for every band, then selected, so each pass runs over whole registers.
    std::array<float, numNoiseBands> bandTarget;
    for (size_t k = 0; k < (size_t) numNoiseBands; ++k)
        bandTarget[k] =
            std::sqrt (bandPower[k] / 0.693f * harmonicPower * 2048.0f / 6.0f) * 0.798f * s.noiseLevel;
    std::array<float, numNoiseBands> boost;
    for (size_t k = 0; k < (size_t) numNoiseBands; ++k)
        boost[k] = noiseBandHz[k] > 700.0f ? burst : 1.0f;
    for (size_t k = 0; k < (size_t) numNoiseBands; ++k)
        bandTarget[k] = bandTarget[k] * boost[k];
    for (size_t k = 0; k < (size_t) numNoiseBands; ++k)
        bandTarget[k] = nyquistLimit > noiseBandHz[k] ? bandTarget[k] : 0.0f;
    if (snapNext)
        std::copy (bandTarget.begin(), bandTarget.end(), bandGain.begin());
    for (size_t k = 0; k < (size_t) numNoiseBands; ++k)
        bandGainStep[k] = (bandTarget[k] - bandGain[k]) * 0.125f;

    // Later frames ramp.
    snapNext = false;

    lastFrame.levelDb = levelDb;
    lastFrame.dynamics = dynamics;
    lastFrame.voiceAmplitude = voiceAmplitude;
    lastFrame.registerPosition = registerPosition;
    lastFrame.harmonicCount = count;
}

//==============================================================================
// Audio rate

void ReferenceVoice::render (float* out, int numSamples)
{
    if (numSamples <= 0)
        return;

    // The idle test runs once per call: a silent voice writes zeros and changes nothing else.
    if (!(envelope > 0.00001f) && !gate)
    {
        std::fill (out, out + numSamples, 0.0f);
        return;
    }

    while (numSamples > 0)
    {
        if (frameCounter == 0)
            updateControl();

        // Run to the end of the control frame or of the call, whichever comes first.
        const int run = std::min (numSamples, samplesPerFrame - frameCounter);
        renderSamples (out, run);
        frameCounter = (frameCounter + run) % samplesPerFrame;
        out += run;
        numSamples -= run;
    }
}

void ReferenceVoice::renderSamples (float* out, int numSamples)
{
    // Renders up to one control frame. The samples of a frame are independent chains of rotations,
    // so they are computed side by side (lanes beyond numSamples are filler and never written).
    constexpr int lanes = samplesPerFrame;
    const int count = std::min (numSamples, lanes);

    // frequencyHz holds still within a frame, so the phase increment does too.
    const double phaseIncrement = (double) frequencyHz / sampleRate;
    // The phase stays in [0, 1); with a step below one cycle its whole part is 0 or 1, as floor would say.
    const bool wrapsOnce = phaseIncrement >= 0.0 && phaseIncrement < 1.0 && oscPhase >= 0.0 && oscPhase < 1.0;
    std::array<float, lanes> c, sn;
    c.fill (1.0f);
    sn.fill (0.0f);
    for (int i = 0; i < count; ++i)
    {
        oscPhase = oscPhase + phaseIncrement;
        oscPhase = oscPhase - (wrapsOnce ? (oscPhase >= 1.0 ? 1.0 : 0.0) : std::floor (oscPhase));
        const double theta = twoPi * oscPhase;
        c[(size_t) i] = (float) std::cos (theta);
        sn[(size_t) i] = (float) std::sin (theta);
    }

    // Partials above the stopping rule hold amplitude and step at exactly +0 once their ramps have ended.
    // They would add zeros to a sum that is never -0 (it starts at +0, and exact cancellation in round
    // to nearest gives +0), so the sum stays as it is without them. With a phase that is not finite the
    // rotations are not finite either, and then every partial is summed.
    size_t sounding = numPartials;
    while (sounding > 0 && std::bit_cast<std::uint32_t> (partialAmp[sounding - 1]) == 0 &&
           std::bit_cast<std::uint32_t> (partialAmpStep[sounding - 1]) == 0)
        --sounding;
    if (!std::isfinite (oscPhase))
        sounding = numPartials;

    // The amplitude each sample uses, before its own step: running sums, stepped for all partials at once.
    std::array<std::array<float, numPartials>, lanes + 1> ampAt;
    ampAt[0] = partialAmp;
    for (size_t i = 0; i < (size_t) lanes; ++i)
        for (size_t k = 0; k < (size_t) numPartials; ++k)
            ampAt[i + 1][k] = ampAt[i][k] + partialAmpStep[k];
    partialAmp = ampAt[(size_t) count];
    std::array<std::array<float, lanes>, numPartials> ampLane; // the same values, one row per partial
    for (size_t k = 0; k < (size_t) numPartials; ++k)
        for (size_t i = 0; i < (size_t) lanes; ++i)
            ampLane[k][i] = ampAt[i][k];

    std::array<float, lanes> harm;
    sumHarmonics (c, sn, partialCos, partialSin, ampLane, sounding, harm);

    // One white-noise sample of unit variance per output sample, through all 17 band-pass filters.
    std::array<float, lanes> white{}, noise{};
    for (size_t i = 0; i < (size_t) count; ++i)
        white[i] = nextUniform() * 1.7320508f;
    filterNoise<numNoiseBands> (white, count, bandB0, bandB2, bandA1, bandA2, bandS1, bandS2, bandGain,
                                bandGainStep, noise);

    for (size_t i = 0; i < (size_t) count; ++i)
        out[i] = noise[i] + harm[i];
}

//==============================================================================

std::array<float, ReferenceVoice::numNoiseBands> ReferenceVoice::firstBands (const BandArray& values)
{
    std::array<float, numNoiseBands> bands;
    std::copy_n (values.begin(), numNoiseBands, bands.begin());
    return bands;
}

std::array<ReferenceVoice::NoiseBand, ReferenceVoice::numNoiseBands> ReferenceVoice::noiseBandsForState() const
{
    std::array<NoiseBand, numNoiseBands> bands;
    for (size_t b = 0; b < (size_t) numNoiseBands; ++b)
        bands[b] = {bandB0[b], bandB2[b], bandA1[b], bandA2[b], bandS1[b], bandS2[b]};
    return bands;
}

ReferenceVoice::State ReferenceVoice::getState() const
{
    return State{
        gate,
        targetNote,
        currentNote,
        velocity,
        envelope,
        attackProgress,
        releaseStep,
        legatoGain,
        attackBurst,
        breathLevel,
        onsetClock,
        scoopClock,
        scoopOffsetCents,
        vibPhase,
        vibClock,
        vibRateWander,
        vibDepthWander,
        noteVibTarget,
        noteVibFactor,
        vibFade,
        vibratoSmoothed,
        ampModGain,
        frequencyHz,
        trillClock,
        trillPosition,
        trillEnergy,
        oscPhase,
        partialAmp,
        partialAmpStep,
        partialCos,
        partialSin,
        slowJitter,
        fastJitter,
        levelJitter,
        pitchJitter,
        noiseBandsForState(),
        firstBands (bandGain),
        firstBands (bandGainStep),
        snapNext,
        rngState,
        sampleRate,
        frameCounter,
        lastFrame,
    };
}
