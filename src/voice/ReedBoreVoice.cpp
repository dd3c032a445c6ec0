#include "voice/ReedBoreVoice.h"

#include "voice/ReedBoreVoiceTables.h"
#include "voice/VoiceArithmetic.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace
{
constexpr float twoPiF = 2.0f * std::numbers::pi_v<float>;
constexpr double twoPi = 2.0 * std::numbers::pi;
constexpr int frameLength = ReedBoreVoice::samplesPerFrame;
using VoiceKernels::formantHz;
static_assert (VoiceKernels::lanes == ReedBoreVoice::samplesPerFrame,
               "one vector lane per sample of a frame");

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

using VoiceArithmetic::log2Of10Over20;
using VoiceArithmetic::xorshiftStep;

// The state read as a signed 32-bit number, times 2^-31: a value in [-1, 1).
inline float toUniform (std::uint32_t x)
{
    return (float) (std::int32_t) x * VoiceArithmetic::uniformScale;
}

inline float attackPower (float curve)
{
    return std::pow (2.0f, 2.0f * clampValue (curve, -1.0f, 1.0f));
}

// Levels need no more than single precision, and the same bits on every machine: the voice's own 2^x and
// log2 x (x > 0) rather than the maths library's, whose implementations differ between processors.
inline float exp2Level (float x)
{
    x = clampValue (x, -126.0f, 126.0f);
    const float whole = (x + VoiceArithmetic::roundingMagic) - VoiceArithmetic::roundingMagic;
    const float p = VoiceArithmetic::exp2OfFraction (x - whole);
    return p * std::bit_cast<float> (((std::int32_t) whole + 127) << 23);
}

inline float log2Level (float x)
{
    const auto bits = std::bit_cast<std::uint32_t> (x);
    int exponent = (int) ((bits >> 23) & 0xffu) - 126;
    float m = std::bit_cast<float> ((bits & 0x807fffffu) | 0x3f000000u); // 0.5 .. 1
    if (m < 0.70710677f)
    {
        m = m + m;
        exponent -= 1;
    }
    const float z = m - 1.0f;
    const float zz = z * z;
    float p = 7.0376836292e-2f;
    p = p * z - 1.1514610310e-1f;
    p = p * z + 1.1676998740e-1f;
    p = p * z - 1.2420140846e-1f;
    p = p * z + 1.4249322787e-1f;
    p = p * z - 1.6668057665e-1f;
    p = p * z + 2.0000714765e-1f;
    p = p * z - 2.4999993993e-1f;
    p = p * z + 3.3333331174e-1f;
    float y = z * (zz * p) - 0.5f * zz;
    constexpr float log2EMinusOne = 0.44269504088896340736f;
    float r = y * log2EMinusOne;
    r = r + z * log2EMinusOne;
    r = r + y;
    r = r + z;
    return r + (float) exponent;
}

constexpr float decibelsPerOctave = 6.0205999132796239f; // 20 log10 (2)
} // namespace

ReedBoreVoice::ReedBoreVoice()
{
    // Each note number is held at most once, so MIDI needs at most 128 entries: noteOn never grows it.
    heldNotes.reserve ((size_t) maxHeldNotes);

    for (int k = 0; k < numNoiseBands; ++k)
    {
        const float fc = ReedBoreVoiceTables::noiseBandHz[(size_t) k];
        const float q = std::log2 (std::max (1.0f, fc) / formantHz) / 0.8f;
        noiseFormantBandDb[(size_t) k] = noiseFormantDb * std::exp (-0.5f * (q * q));
    }
    for (size_t k = 0; k < (size_t) numPartials; ++k)
    {
        const size_t tabled = std::min (k, slowJitterDb.size() - 1); // harmonics above use the last
        slowJitterDbOfPartial[k] = slowJitterDb[tabled];
        fastJitterDbOfPartial[k] = fastJitterDb[tabled];
    }

    kernels = &VoiceKernels::kernelsFor (VoiceKernels::chosenPath());
    jumpTables = &VoiceKernels::jumpTables();
    spectrumTables = &VoiceKernels::spectrumTables();
    computeFrameConstants();
    reset();
}

void ReedBoreVoice::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    kernels = &VoiceKernels::kernelsFor (VoiceKernels::chosenPath());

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

void ReedBoreVoice::computeFrameConstants()
{
    const float dt = (float) frameLength / (float) sampleRate;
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

void ReedBoreVoice::reset()
{
    bandS1.fill (0.0f);
    bandS2.fill (0.0f);

    partialAmp.fill (0.0f);
    currentFrame = {};
    bandGain.fill (0.0f);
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

void ReedBoreVoice::noteOn (int note, float noteVelocity)
{
    noteOn (note, noteVelocity, (float) note);
}

void ReedBoreVoice::noteOn (int note, float noteVelocity, float pitch)
{
    std::erase_if (heldNotes, [note] (const HeldNote& h) { return h.note == note; });

    // Only note numbers beyond MIDI's 128 can fill the stack; forget the oldest key rather than grow it.
    if (heldNotes.size() >= (size_t) maxHeldNotes)
        heldNotes.erase (heldNotes.begin());

    heldNotes.push_back ({(std::int32_t) note, noteVelocity, pitch});
    startNote (pitch, noteVelocity);
}

void ReedBoreVoice::retune (int note, float pitch)
{
    for (auto& held : heldNotes)
        if (held.note == note)
            held.pitch = pitch;
    if (!heldNotes.empty() && heldNotes.back().note == note && gate)
        targetNote = pitch;
}

void ReedBoreVoice::noteOff (int note)
{
    std::erase_if (heldNotes, [note] (const HeldNote& h) { return h.note == note; });

    if (!heldNotes.empty())
        targetNote = heldNotes.back().pitch; // glide back to the newest key still held
    else if (gate)
        startRelease();
}

void ReedBoreVoice::allNotesOff()
{
    heldNotes.clear();

    if (gate)
        startRelease();
}

void ReedBoreVoice::startRelease()
{
    gate = false;
    releaseStep =
        (float) (std::max (0.001f, envelope) / std::max (1.0, settings.releaseMs * 0.001f * sampleRate));
}

void ReedBoreVoice::startNote (float pitch, float noteVelocity)
{
    targetNote = pitch;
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
// Random source: one xorshift32 sequence for every draw of the voice. The control frame draws its own
// share through the kernels, jumping ahead to each lane's first draw.

float ReedBoreVoice::nextUniform()
{
    rngState = xorshiftStep (rngState);
    return toUniform (rngState);
}

float ReedBoreVoice::nextGaussian()
{
    const float u1 = nextUniform();
    const float u2 = nextUniform();
    const float u3 = nextUniform();
    const float u4 = nextUniform();
    return (u1 + u2 + u3 + u4) * VoiceArithmetic::gaussianScale;
}

//==============================================================================
// Spectral model

float ReedBoreVoice::harmonicLevelDb (float freq, int harmonic, float dynamics, float onsetBrightness,
                                      float registerPosition)
{
    const float y = std::log2 (freq);
    float levelDb = 0.0f;
    envelopeLevelsDb (&y, 1, harmonic, dynamics, onsetBrightness, registerPosition, &levelDb);
    return levelDb;
}

void ReedBoreVoice::envelopeLevelsDb (const float* logFreq, int count, int firstHarmonic, float dynamics,
                                      float onsetBrightness, float registerPosition, float* levelDb)
{
    using namespace ReedBoreVoiceTables;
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

void ReedBoreVoice::updateControl (VoiceKernels::Segment& segment)
{
    // Every draw of the frame at once, then the noise of the samples this call renders.
    kernels->drawFrame (rngState, *jumpTables, frameRandom);
    std::copy_n (frameRandom.white, segment.count, segment.white);
    rngState = frameRandom.noiseState[segment.count - 1];

    glide();
    const float vibratoCents = vibrato();
    const float trillDrive = trill();
    scoop();
    levelAndPitchWander();
    pitch (vibratoCents);
    envelopeStep();

    // Legato dip recovery and the onset noise burst.
    smoothToward (legatoGain, 1.0f, frame.smooth60ms);
    attackBurst = attackBurst * frame.smooth30ms;

    smoothBreath();
    const float brightness = onsetBrightness();

    lastFrame.vibratoCents = vibratoCents;
    lastFrame.trillDrive = trillDrive;
    lastFrame.onsetBrightness = brightness;

    levelAndSpectrum (brightness, segment);
    segment.phaseIncrement = (double) frequencyHz / sampleRate;
}

// A one-pole toward the target note, with glideMs as time constant.
void ReedBoreVoice::glide()
{
    if (settings.glideMs != glideMsUsed)
    {
        const double g = std::max (1.0, settings.glideMs * 0.001f * sampleRate / (double) frameLength);
        glideFactor = (float) (1.0 - std::exp (-1.0 / g));
        glideMsUsed = settings.glideMs;
    }
    currentNote = currentNote + glideFactor * (targetNote - currentNote);
}

float ReedBoreVoice::vibrato()
{
    const auto& s = settings;
    const float dt = frame.dt;
    smoothToward (vibratoSmoothed, vibratoInput, frame.smooth30ms);
    vibClock = vibClock + dt;

    vibRateWander =
        frame.vibRateWanderA * vibRateWander + frameRandom.otherGaussian[0] * frame.vibRateWanderNoise;
    vibDepthWander =
        frame.vibDepthWanderA * vibDepthWander + frameRandom.otherGaussian[1] * frame.vibDepthWanderNoise;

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
    return vibratoCents;
}

// The trill's position between main and upper note, and its activity smoothed toward the drive.
float ReedBoreVoice::trill()
{
    const auto& s = settings;
    trillPosition = 0.0f;
    trillClock = trillClock + frame.dt;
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
    return trillDrive;
}

// A fresh note starts scoopCents flat and rises along r^1.5.
void ReedBoreVoice::scoop()
{
    scoopClock = scoopClock + frame.dt;
    const float r = std::max (0.0f, 1.0f - scoopClock / std::max (0.001f * settings.scoopMs, 0.05f));
    scoopOffsetCents = -settings.scoopCents * r * std::sqrt (r);
}

void ReedBoreVoice::levelAndPitchWander()
{
    levelJitter = frame.levelJitterA * levelJitter +
                  frame.levelJitterNoise * levelJitterDb * frameRandom.otherGaussian[2];
    pitchJitter = frame.pitchJitterA * pitchJitter +
                  frame.pitchJitterNoise * pitchJitterCents * frameRandom.otherGaussian[3];
}

void ReedBoreVoice::pitch (float vibratoCents)
{
    const auto& s = settings;
    const float semitones = s.trillSemitones * trillPosition + currentNote + pitchBendSemitones - 69.0f +
                            0.01f * (vibratoCents + scoopOffsetCents + pitchJitter);
    frequencyHz = clampValue (s.a4Hz * std::pow (2.0f, semitones / 12.0f), 30.0f, 1800.0f);
}

// Attack along its curve, hold at 1, or a linear release.
void ReedBoreVoice::envelopeStep()
{
    if (gate && attackProgress < 1.0f)
    {
        attackProgress = (float) std::min (
            1.0,
            attackProgress +
                (double) frameLength /
                    std::max (1.0, settings.attackMs * spectrumTables->attackTimeScale * 0.001f * sampleRate));
        if (settings.attackCurve != attackCurveUsed)
        {
            attackExponent = attackPower (settings.attackCurve);
            attackCurveUsed = settings.attackCurve;
        }
        envelope = std::pow (attackProgress, attackExponent);
    }
    else if (gate)
    {
        envelope = 1.0f;
    }
    else
    {
        envelope = std::max (0.0f, envelope - (float) frameLength * releaseStep);
    }
}

// Breath, scaled by velocity.
void ReedBoreVoice::smoothBreath()
{
    smoothToward (breathLevel, clampValue (breathInput, 0.0f, 1.45f) * clampValue (velocity, 0.0f, 1.0f),
                  frame.smooth30ms);
}

// Held for onsetBrightDelayMs after a fresh start, then faded out.
float ReedBoreVoice::onsetBrightness()
{
    onsetClock = onsetClock + frame.dt;
    return 1.0f - smoothstep (clampValue ((onsetClock - 0.001f * settings.onsetBrightDelayMs) /
                                              std::max (0.001f * settings.onsetBrightMs, 0.05f),
                                          0.0f, 1.0f));
}

void ReedBoreVoice::levelAndSpectrum (float brightness, VoiceKernels::Segment& segment)
{
    const auto& s = settings;
    const auto& tables = *spectrumTables;

    // Where the pitch lies among the tone's anchors: the frame's tone is a blend of the two around it.
    const double logFrequency = std::log2 ((double) frequencyHz);
    int anchorBelow = 0;
    float anchorWeight = 0.0f, levelWanderScale = 1.0f;
    if (tables.anchorCount > 0)
    {
        constexpr double log2Of440 = 8.7813597135246599;
        const float note = (float) (69.0 + 12.0 * (logFrequency - log2Of440));
        while (anchorBelow + 1 < tables.anchorCount && tables.anchorNote[anchorBelow + 1] <= note)
            ++anchorBelow;
        // Below the lowest anchor and above the highest (whose way on is zero) the anchor's tone holds.
        anchorWeight = smoothstep (clampValue ((note - tables.anchorNote[anchorBelow]) * tables.anchorSpanInverse[anchorBelow],
                                               0.0f, 1.0f));
        const auto& anchor = tables.anchor[anchorBelow];
        levelWanderScale = anchor.tone.levelWanderScale + anchor.towardNext.levelWanderScale * anchorWeight;
    }

    // The voice level: the envelope (filled to the trill's floor while a trill sounds through a slow
    // attack), the legato dip and the vibrato swell as a linear factor; the trill's accent and dip and the
    // level wander in dB.
    const float trillActivity = clampValue (trillEnergy / 0.4f, 0.0f, 1.0f);
    const float gateOn = gate ? 1.0f : 0.0f;
    const float linear =
        ((1.0f - envelope) * clampValue (s.trillLevelFloor, 0.0f, 1.0f) * trillActivity * gateOn + envelope) *
        legatoGain * ampModGain;
    constexpr float floorDb = -100.0f; // the level never falls below 0.00001
    const float factorsDb = linear > 0.0f
                                ? decibelsPerOctave * log2Level (linear) + trillActivity * s.trillAccentDb -
                                      s.trillDipDb * trillPosition + levelJitter * levelWanderScale
                                : floorDb;
    const float levelDb = std::max (factorsDb, floorDb) + breathLevel * levelPerBreathDb + levelOffsetDb;
    const float dynamics = (clampValue (levelDb, -38.0f, -11.0f) + 24.0f) / 10.0f;
    const float voiceAmplitude = exp2Level ((levelDb - outputRefDb) * log2Of10Over20) * s.outputGain;
    const float registerPosition =
        clampValue ((float) (logFrequency - 8.4512111118323299), -0.5f, 0.5f); // log2 350

    VoiceKernels::SpectrumInput in;
    in.logFrequency = logFrequency;
    in.frequencyHz = frequencyHz;
    in.nyquistLimit = frame.nyquistLimit;
    in.dynamics = dynamics;
    in.onsetBrightness = brightness * tables.onsetBrightnessScale;
    in.registerPosition = registerPosition;
    in.voiceAmplitude = voiceAmplitude;
    in.trillEnergy = trillEnergy;
    in.trillBrightDb = s.trillBrightDb;
    in.wanderScale = std::max (s.partialJitter, 0.0f);
    in.slowA = frame.slowJitterA;
    in.slowNoise = frame.slowJitterNoise;
    in.fastA = frame.fastJitterA;
    in.fastNoise = frame.fastJitterNoise;
    // The noise tables are power relative to the harmonics, whose power is 2 voiceAmplitude^2.
    in.noiseGainScale = voiceAmplitude * 31.386127f * 0.798f * s.noiseLevel; // sqrt (2 * 2048 / 6 / 0.693)
    in.burst = clampValue (s.attackNoise, 0.0f, 1.0f) * 6.0f * attackBurst + 1.0f;
    in.noiseOffsetDb = noiseOffsetDb;
    in.harmonicFormantDb = harmonicFormantDb;
    in.anchorBelow = anchorBelow;
    in.anchorWeight = anchorWeight;
    in.snap = snapNext;

    VoiceKernels::SpectrumState state{slowJitter.data(),
                                      fastJitter.data(),
                                      slowJitterDbOfPartial.data(),
                                      fastJitterDbOfPartial.data(),
                                      noiseFormantBandDb.data(),
                                      partialAmp.data(),
                                      bandGain.data()};
    segment.firstLane = 0.0f;
    const int count = kernels->spectrum (in, frameRandom, *spectrumTables, state, segment);
    snapNext = false;

    lastFrame.levelDb = levelDb;
    lastFrame.dynamics = dynamics;
    lastFrame.voiceAmplitude = voiceAmplitude;
    lastFrame.registerPosition = registerPosition;
    lastFrame.harmonicCount = count;
}

//==============================================================================
// Audio rate

void ReedBoreVoice::render (float* out, int numSamples)
{
    if (numSamples <= 0)
        return;

    // The idle test runs once per call: a silent voice writes zeros and changes nothing else.
    if (!(envelope > 0.00001f) && !gate)
    {
        std::fill (out, out + numSamples, 0.0f);
        return;
    }

    VoiceKernels::AudioState audio{&oscPhase,     partialCos.data(), partialSin.data(),
                                   bandB0.data(), bandB2.data(),     bandA1.data(),
                                   bandA2.data(), bandS1.data(),     bandS2.data()};
    while (numSamples > 0)
    {
        // A frame begun in an earlier call first runs to its end, then whole frames follow: all their
        // control work ahead of their audio, which never feeds back into it.
        int used = 0, chunk = 0, lastStarted = -1;
        if (frameCounter != 0)
        {
            const int run = std::min (numSamples, frameLength - frameCounter);
            continueSegment (segments[(size_t) used++], run);
            frameCounter = (frameCounter + run) % frameLength;
            chunk += run;
        }
        for (int f = 0; f < VoiceKernels::maxChunkFrames && chunk < numSamples && frameCounter == 0; ++f)
        {
            auto& segment = segments[(size_t) used++];
            segment.count = std::min (numSamples - chunk, frameLength);
            updateControl (segment);
            lastStarted = used - 1;
            frameCounter = segment.count % frameLength;
            chunk += segment.count;
        }
        kernels->render (segments.data(), used, audio, out);
        if (lastStarted >= 0)
            currentFrame = segments[(size_t) lastStarted];
        out += chunk;
        numSamples -= chunk;
    }
}

// The rest of a frame whose first samples an earlier call rendered: the ramps run on where they stand.
void ReedBoreVoice::continueSegment (VoiceKernels::Segment& segment, int count)
{
    segment = currentFrame;
    segment.count = count;
    segment.firstLane = (float) frameCounter;
    for (int i = 0; i < count; ++i)
        segment.white[i] = nextUniform() * VoiceArithmetic::whiteNoiseScale;
    segment.phaseIncrement = (double) frequencyHz / sampleRate;

    // Partials above the stopping rule hold amplitude and step at exactly +0 once their ramps have ended.
    // They would add zeros to a sum that is never -0 (it starts at +0, and exact cancellation in round
    // to nearest gives +0), so the sum stays as it is without them.
    int sounding = 0;
    for (int k = 0; k < numPartials; ++k)
        if (std::bit_cast<std::uint32_t> (partialAmp[(size_t) k]) != 0 ||
            std::bit_cast<std::uint32_t> (currentFrame.partialAmpStep[k]) != 0)
            sounding = k + 1;
    segment.sounding = sounding;

    for (size_t k = 0; k < (size_t) paddedPartials; ++k)
        partialAmp[k] =
            currentFrame.partialAmpStep[k] * (float) (frameCounter + count) + currentFrame.partialAmp[k];
    for (size_t b = 0; b < (size_t) paddedBands; ++b)
        bandGain[b] =
            currentFrame.bandGainStep[b] * (float) (frameCounter + count) + currentFrame.bandGain[b];
}

//==============================================================================

std::array<float, ReedBoreVoice::numPartials> ReedBoreVoice::firstPartials (const float* values)
{
    std::array<float, numPartials> partials;
    std::copy_n (values, numPartials, partials.begin());
    return partials;
}

std::array<float, ReedBoreVoice::numNoiseBands> ReedBoreVoice::firstBands (const float* values)
{
    std::array<float, numNoiseBands> bands;
    std::copy_n (values, numNoiseBands, bands.begin());
    return bands;
}

std::array<ReedBoreVoice::NoiseBand, ReedBoreVoice::numNoiseBands> ReedBoreVoice::noiseBandsForState() const
{
    std::array<NoiseBand, numNoiseBands> bands;
    for (size_t b = 0; b < (size_t) numNoiseBands; ++b)
        bands[b] = {bandB0[b], bandB2[b], bandA1[b], bandA2[b], bandS1[b], bandS2[b]};
    return bands;
}

ReedBoreVoice::State ReedBoreVoice::getState() const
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
        firstPartials (partialAmp.data()),
        firstPartials (currentFrame.partialAmpStep),
        firstPartials (partialCos.data()),
        firstPartials (partialSin.data()),
        firstPartials (slowJitter.data()),
        firstPartials (fastJitter.data()),
        levelJitter,
        pitchJitter,
        noiseBandsForState(),
        firstBands (bandGain.data()),
        firstBands (currentFrame.bandGainStep),
        snapNext,
        rngState,
        sampleRate,
        frameCounter,
        lastFrame,
    };
}
