// A tone that follows the register, heard in the signal: harmonic levels measured with an FFT at notes at
// and between a profile's pitch anchors against values worked out here by hand from the profile (a tilt
// over log frequency and an odd/even balance, eased between anchors along a smoothstep), the balance of
// the upper harmonics, the fall above the top breakpoint, the breath heard below 1 kHz, and the attack.
#include "voice/ReedBoreVoice.h"
#include "voice/ToneProfile.h"
#include "voice/VoiceKernels.h"

#include "SignalMeasures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr std::size_t analysedSamples = 65536;
constexpr double analysisStartSeconds = 1.0;
constexpr double topBreakpointHz = 7610.926;

struct HeldNote
{
    float pitch = 60.0f; // a fractional note number at A4 = 440 Hz
    float noiseLevel = 0.0f;
    float partialJitter = 0.0f;
};

// A steady note at 440 Hz tuning without vibrato or scoop; the same random draws in every render.
std::vector<float> render (const ToneProfile* profile, const HeldNote& held)
{
    const auto tables = profile != nullptr ? VoiceKernels::spectrumTablesFor (*profile) : VoiceKernels::spectrumTables();
    ReedBoreVoice voice;
    voice.prepare (rate);
    voice.useSpectrumTables (tables);
    voice.settings.a4Hz = 440.0f;
    voice.settings.scoopCents = 0.0f;
    voice.settings.attackMs = 5.0f;
    voice.settings.partialJitter = held.partialJitter;
    voice.settings.noiseLevel = held.noiseLevel;
    voice.vibratoInput = 0.0f;
    voice.breathInput = 0.92f;
    voice.noteOn ((int) std::floor (held.pitch), 0.8f, held.pitch);
    std::vector<float> out ((std::size_t) (analysisStartSeconds * rate) + analysedSamples);
    voice.render (out.data(), (int) out.size());
    return out;
}

double hzOf (float pitch)
{
    return 440.0 * std::pow (2.0, (pitch - 69.0) / 12.0);
}

double binOf (double hz)
{
    return hz * (double) analysedSamples / rate;
}

std::vector<double> spectrumOf (const std::vector<float>& signal)
{
    return SignalMeasures::powerSpectrum (signal, (std::size_t) (analysisStartSeconds * rate), analysedSamples);
}

double powerNear (const std::vector<double>& spectrum, double hz, double halfWidthHz = 20.0)
{
    double sum = 0.0;
    for (auto bin = (std::size_t) binOf (hz - halfWidthHz); bin <= (std::size_t) binOf (hz + halfWidthHz); ++bin)
        sum += spectrum[bin];
    return sum;
}

double decibels (double powerRatio)
{
    return 10.0 * std::log10 (powerRatio);
}

// How much harmonic h moved with the profile, against the fundamental (the level normalisation keeps
// the sum's RMS, so only differences between harmonics are the profile's).
// The pitch wander spreads a high harmonic's line far wider than a low one's, so the window grows with it.
double movedDb (const std::vector<double>& fitted, const std::vector<double>& profiled, double f0, int h)
{
    const double halfWidthHz = std::min (20.0 * h, 0.2 * f0);
    const double fundamental = decibels (powerNear (profiled, f0) / powerNear (fitted, f0));
    return decibels (powerNear (profiled, h * f0, halfWidthHz) / powerNear (fitted, h * f0, halfWidthHz)) -
           fundamental;
}

double smoothstep (double x)
{
    x = std::clamp (x, 0.0, 1.0);
    return (3.0 - 2.0 * x) * x * x;
}

// One anchor's tone, chosen so its effect is easy to work out: the envelope tilted by `tiltDb` per
// quarter octave (a straight line over log frequency, which the breakpoints carry exactly) and every odd
// harmonic `oddOverEvenDb` above its even neighbours.
ToneProfile::RegisterAnchor tiltedAnchor (float note, float tiltDb, float oddOverEvenDb)
{
    ToneProfile::RegisterAnchor anchor;
    anchor.note = note;
    for (std::size_t i = 0; i < anchor.envelopeOffsetDb.size(); ++i)
        anchor.envelopeOffsetDb[i] = tiltDb * (float) i;
    anchor.oddEvenDb.fill (oddOverEvenDb);
    return anchor;
}

TEST (RegisterTone, LevelsAtAndBetweenTheAnchorsAreTheAnchorsValuesEasedAcrossPitch)
{
    struct Anchor
    {
        float note, tiltDb, oddOverEvenDb;
    };
    const Anchor anchors[] = {{57.0f, 1.0f, 6.0f}, {65.0f, -0.5f, -4.0f}, {73.0f, 0.5f, 10.0f}};
    ToneProfile profile;
    for (const auto& a : anchors)
        profile.anchors.push_back (tiltedAnchor (a.note, a.tiltDb, a.oddOverEvenDb));
    ASSERT_FALSE (profile.problem().has_value());

    // The tilt and balance a note plays, by hand: the nearest anchor's outside their span, a smoothstep
    // of the pitch between the two around it.
    const auto expectedAt = [&] (float pitch, double& tiltDb, double& oddOverEvenDb)
    {
        if (pitch <= anchors[0].note || pitch >= anchors[2].note)
        {
            const auto& held = pitch <= anchors[0].note ? anchors[0] : anchors[2];
            tiltDb = held.tiltDb;
            oddOverEvenDb = held.oddOverEvenDb;
            return;
        }
        const auto& lo = pitch < anchors[1].note ? anchors[0] : anchors[1];
        const auto& hi = pitch < anchors[1].note ? anchors[1] : anchors[2];
        const double w = smoothstep ((pitch - lo.note) / (hi.note - lo.note));
        tiltDb = (1.0 - w) * lo.tiltDb + w * hi.tiltDb;
        oddOverEvenDb = (1.0 - w) * lo.oddOverEvenDb + w * hi.oddOverEvenDb;
    };

    // At the anchors, a quarter and half way between them, and beyond both ends (all above 200 Hz, so
    // every harmonic measured lies within the breakpoints).
    for (const float pitch : {57.0f, 59.0f, 61.0f, 65.0f, 67.5f, 73.0f, 56.0f, 78.0f})
    {
        SCOPED_TRACE ("pitch " + std::to_string (pitch));
        const auto fitted = spectrumOf (render (nullptr, {pitch}));
        const auto profiled = spectrumOf (render (&profile, {pitch}));
        double tiltDb = 0.0, oddOverEvenDb = 0.0;
        expectedAt (pitch, tiltDb, oddOverEvenDb);
        const double f0 = hzOf (pitch);
        for (int h = 2; h <= 8; ++h)
        {
            SCOPED_TRACE ("harmonic " + std::to_string (h));
            // Four tilt steps per octave; the fundamental is odd, so an even harmonic falls by the balance.
            const double expected = tiltDb * 4.0 * std::log2 ((double) h) - (h % 2 == 0 ? oddOverEvenDb : 0.0);
            EXPECT_NEAR (movedDb (fitted, profiled, f0, h), expected, 0.15);
        }
    }
}

TEST (RegisterTone, AnOddEvenBalanceReachesTheUpperHarmonics)
{
    // A low clarinet-like note: its even harmonics 7..12 held 12.7 dB under the odd ones, the rest alone.
    ToneProfile profile;
    profile.anchors.push_back ({});
    profile.anchors[0].note = 50.0f;
    for (std::size_t k = 6; k < 12; ++k)
        profile.anchors[0].oddEvenDb[k] = 12.7f;

    for (const float pitch : {50.0f, 45.0f, 58.0f})
    {
        SCOPED_TRACE ("pitch " + std::to_string (pitch));
        const auto fitted = spectrumOf (render (nullptr, {pitch}));
        const auto profiled = spectrumOf (render (&profile, {pitch}));
        const double f0 = hzOf (pitch);
        double oddMinusEven = 0.0, lowHarmonics = 0.0;
        for (int h = 7; h <= 12; ++h)
            oddMinusEven += (h % 2 == 1 ? 1.0 : -1.0) * movedDb (fitted, profiled, f0, h) / 3.0;
        for (int h = 2; h <= 6; ++h)
            lowHarmonics = std::max (lowHarmonics, std::abs (movedDb (fitted, profiled, f0, h)));
        EXPECT_NEAR (oddMinusEven, 12.7, 0.15);
        EXPECT_LT (lowHarmonics, 0.05);
    }
}

TEST (RegisterTone, PartialsAboveTheTopBreakpointFallAtTheProfilesRollOff)
{
    // An 880 Hz note: harmonics 9 and up lie above 7610.926 Hz, where the fitted tone falls 10 dB per octave.
    constexpr float pitch = 81.0f;
    const double f0 = hzOf (pitch);
    const auto fitted = spectrumOf (render (nullptr, {pitch}));
    // Steep enough to hear, not so steep that the highest harmonics sink into the float sum's rounding.
    for (const float rollOff : {0.0f, 15.0f, 25.0f})
    {
        SCOPED_TRACE ("roll-off " + std::to_string (rollOff));
        ToneProfile profile;
        profile.anchors.push_back ({});
        profile.anchors[0].note = pitch;
        profile.anchors[0].topRollOffDbPerOctave = rollOff;
        const auto profiled = spectrumOf (render (&profile, {pitch}));
        for (int h = 2; h <= 16; ++h)
        {
            SCOPED_TRACE ("harmonic " + std::to_string (h));
            const double octavesAbove = std::max (0.0, std::log2 (h * f0 / topBreakpointHz));
            EXPECT_NEAR (movedDb (fitted, profiled, f0, h), -(rollOff - 10.0) * octavesAbove, 0.2);
        }
    }
}

// The power between the harmonics below 1 kHz (farther than 40 Hz from any), against the harmonics'.
double breathBelow1kHzDb (const std::vector<float>& signal, double f0)
{
    const auto spectrum = spectrumOf (signal);
    double between = 0.0, harmonics = 0.0;
    for (std::size_t bin = (std::size_t) binOf (100.0); bin < (std::size_t) binOf (1000.0); ++bin)
    {
        const double hz = (double) bin * rate / (double) analysedSamples;
        const double distance = std::abs (hz - std::round (hz / f0) * f0);
        if (distance > 40.0)
            between += spectrum[bin];
    }
    for (int h = 1; h * f0 < 1000.0; ++h)
        harmonics += powerNear (spectrum, h * f0);
    return decibels (between / harmonics);
}

TEST (RegisterTone, TheBreathBelow1kHzIsTheLevelWandersAndFollowsItsDepth)
{
    // Below 1 kHz the noise bands lie some 70 dB under the tone; what is heard between the harmonics there
    // is the sidebands of the tone's own level wander, whose power goes with the square of its depth.
    for (const float pitch : {50.0f, 57.0f, 64.0f})
    {
        SCOPED_TRACE ("pitch " + std::to_string (pitch));
        const double f0 = hzOf (pitch);
        const HeldNote held{pitch, 1.0f, 0.35f};
        const auto withWander = [&] (float levelWanderDb, float noiseOffsetDb)
        {
            ToneProfile profile;
            profile.anchors.push_back ({});
            profile.anchors[0].note = pitch;
            profile.anchors[0].levelWanderDb = levelWanderDb;
            profile.anchors[0].noiseOffsetDb.fill (noiseOffsetDb);
            return breathBelow1kHzDb (render (&profile, held), f0);
        };
        const double fitted = breathBelow1kHzDb (render (nullptr, held), f0);

        // The noise offsets cannot reach it: every band 40 dB down leaves it within a dB...
        const double bandsDown = withWander (ToneProfile::defaultLevelWanderDb, -40.0f);
        EXPECT_NEAR (bandsDown, fitted, 1.0);
        // ...while twice the wander's depth gives four times the power, and a quarter of it far less.
        EXPECT_NEAR (withWander (2.0f * ToneProfile::defaultLevelWanderDb, -40.0f) - bandsDown, 6.02, 1.0);
        EXPECT_LT (withWander (0.25f * ToneProfile::defaultLevelWanderDb, -40.0f), bandsDown - 8.0);
    }
}

// The first sample at which the sound's 10 ms RMS reaches 90 % of its sustained level.
double riseSeconds (const std::vector<float>& signal)
{
    const auto window = (std::size_t) (0.01 * rate);
    const double sustained = SignalMeasures::rms (signal, signal.size() - 4 * window, 4 * window);
    for (std::size_t i = 0; i + window < signal.size(); i += 16)
        if (SignalMeasures::rms (signal, i, window) >= 0.9 * sustained)
            return (double) i / rate;
    return -1.0;
}

TEST (RegisterTone, TheAttackTimeScaleStretchesTheRiseAndTheOnsetBrightnessScalesTheStartsBrightness)
{
    const auto play = [] (const ToneProfile& profile, std::size_t samples)
    {
        const auto tables = VoiceKernels::spectrumTablesFor (profile);
        ReedBoreVoice voice;
        voice.prepare (rate);
        voice.useSpectrumTables (tables);
        voice.settings.attackMs = 60.0f;
        voice.settings.scoopCents = 0.0f;
        voice.settings.partialJitter = 0.0f;
        voice.settings.noiseLevel = 0.0f;
        voice.vibratoInput = 0.0f;
        voice.noteOn (60, 0.8f);
        std::vector<float> out (samples);
        voice.render (out.data(), (int) out.size());
        return out;
    };

    ToneProfile fitted, quicker, slower;
    fitted.attackTimeScale = 1.0f;
    quicker.attackTimeScale = 0.5f;
    slower.attackTimeScale = 2.0f;
    const auto samples = (std::size_t) (0.6 * rate);
    const double fittedRise = riseSeconds (play (fitted, samples));
    ASSERT_GT (fittedRise, 0.02);
    EXPECT_NEAR (riseSeconds (play (quicker, samples)) / fittedRise, 0.5, 0.05);
    EXPECT_NEAR (riseSeconds (play (slower, samples)) / fittedRise, 2.0, 0.1);

    // The start is brighter than the settled tone by the onset tables; with the scale at 0 the start
    // sounds as the settled tone, at 2 twice as far from it (in dB, harmonic 4 against the fundamental).
    const auto onsetTilt = [&] (float scale)
    {
        ToneProfile profile;
        profile.onsetBrightnessScale = scale;
        const auto signal = play (profile, (std::size_t) (0.3 * rate));
        const auto spectrum = SignalMeasures::powerSpectrum (signal, (std::size_t) (0.1 * rate), 8192);
        const auto near = [&] (double hz)
        {
            double sum = 0.0;
            for (auto bin = (std::size_t) ((hz - 30.0) * 8192 / rate); bin <= (std::size_t) ((hz + 30.0) * 8192 / rate); ++bin)
                sum += spectrum[bin];
            return sum;
        };
        const double f0 = 446.0 * std::pow (2.0, (60 - 69) / 12.0);
        return decibels (near (4.0 * f0) / near (f0));
    };
    const double settled = onsetTilt (0.0f), asFitted = onsetTilt (1.0f), doubled = onsetTilt (2.0f);
    EXPECT_GT (std::abs (asFitted - settled), 1.0);
    EXPECT_NEAR (doubled - settled, 2.0 * (asFitted - settled), 0.1);
}
} // namespace
