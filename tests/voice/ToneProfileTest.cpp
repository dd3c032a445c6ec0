// A tone profile heard in the signal: harmonics and noise bands measured with an FFT move by the offsets,
// against levels worked out here from the breakpoint frequencies alone; and the hand-over of its tables
// to a playing voice never shows a half-written set.
#include "voice/ReedBoreVoice.h"
#include "voice/SpectrumTablesExchange.h"
#include "voice/ToneProfile.h"
#include "voice/VoiceKernels.h"

#include "SignalMeasures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int note = 60;
constexpr std::size_t analysedSamples = 65536;
constexpr double analysisStartSeconds = 1.0;

// The breakpoints: quarter octaves up from 200 Hz.
double breakpointHz (int i)
{
    return 200.0 * std::pow (2.0, i / 4.0);
}

// An offset table read at f as the envelope reads it: linear in log frequency between breakpoints.
template <std::size_t size>
double offsetAt (const std::array<float, size>& offsets, double hz)
{
    const double octaves = std::clamp (std::log2 (hz / 200.0) * 4.0, 0.0, (double) size - 1.0);
    const auto lo = std::min ((std::size_t) octaves, size - 2);
    const double t = octaves - (double) lo;
    return (1.0 - t) * offsets[lo] + t * offsets[lo + 1];
}

// A steady held note without vibrato, scoop or partial wander; the same random draws in every render.
std::vector<float> renderHeldNote (const ToneProfile* profile, bool withNoise)
{
    const auto tables = profile != nullptr ? VoiceKernels::spectrumTablesFor (*profile) : VoiceKernels::spectrumTables();
    ReedBoreVoice voice;
    voice.prepare (rate);
    voice.useSpectrumTables (tables);
    voice.settings.scoopCents = 0.0f;
    voice.settings.attackMs = 5.0f;
    voice.settings.partialJitter = 0.0f;
    voice.settings.noiseLevel = withNoise ? 1.0f : 0.0f;
    voice.vibratoInput = 0.0f;
    voice.breathInput = 0.92f;
    voice.noteOn (note, 0.8f);
    std::vector<float> out ((std::size_t) (analysisStartSeconds * rate) + analysedSamples);
    voice.render (out.data(), (int) out.size());
    return out;
}

double fundamentalHz()
{
    return ArticulationSettings{}.a4Hz * std::pow (2.0, (note - 69) / 12.0);
}

double binOf (double hz)
{
    return hz * (double) analysedSamples / rate;
}

// Power within `halfWidthHz` of `hz`.
double powerNear (const std::vector<double>& spectrum, double hz, double halfWidthHz)
{
    double sum = 0.0;
    for (auto bin = (std::size_t) std::max (0.0, binOf (hz - halfWidthHz)); bin <= (std::size_t) binOf (hz + halfWidthHz);
         ++bin)
        sum += spectrum[bin];
    return sum;
}

std::vector<double> spectrumOf (const std::vector<float>& signal)
{
    return SignalMeasures::powerSpectrum (signal, (std::size_t) (analysisStartSeconds * rate), analysedSamples);
}

double decibels (double powerRatio)
{
    return 10.0 * std::log10 (powerRatio);
}

TEST (ToneProfileSound, AnEnvelopeOffsetRaisesTheHarmonicsInItsRegionByTheOffset)
{
    // +6 dB over 672..1345 Hz: harmonics 3 to 5 lie inside, the 6th on the slope down to 1600 Hz.
    ToneProfile profile;
    for (int i = 7; i <= 11; ++i)
        profile.envelopeOffsetDb[(std::size_t) i] = 6.0f;
    ASSERT_NEAR (breakpointHz (7), 672.717, 0.01);

    const auto fitted = spectrumOf (renderHeldNote (nullptr, false));
    const auto moved = spectrumOf (renderHeldNote (&profile, false));
    const double f0 = fundamentalHz();
    constexpr double halfWidthHz = 20.0;

    // The level normalisation keeps the sum's RMS, so each harmonic is compared with the fundamental.
    const double fundamentalChange = decibels (powerNear (moved, f0, halfWidthHz) / powerNear (fitted, f0, halfWidthHz));
    for (int h = 2; h <= 8; ++h)
    {
        SCOPED_TRACE ("harmonic " + std::to_string (h));
        const double hz = h * f0;
        const double measured =
            decibels (powerNear (moved, hz, halfWidthHz) / powerNear (fitted, hz, halfWidthHz)) - fundamentalChange;
        const double expected = offsetAt (profile.envelopeOffsetDb, hz) - offsetAt (profile.envelopeOffsetDb, f0);
        EXPECT_NEAR (measured, expected, 0.1);
    }
}

TEST (ToneProfileSound, ANoiseBandOffsetChangesThatBandsNoiseByTheOffset)
{
    // Every band but one pushed far down, so the noise near that band's centre is its own; then the
    // band alone raised by 10 dB.
    constexpr std::size_t band = 12; // 2693.909 Hz
    constexpr double centreHz = 2693.909;
    ToneProfile isolated;
    isolated.noiseOffsetDb.fill (-40.0f);
    isolated.noiseOffsetDb[band] = 0.0f;
    ToneProfile raised = isolated;
    raised.noiseOffsetDb[band] = 10.0f;

    const auto before = spectrumOf (renderHeldNote (&isolated, true));
    const auto after = spectrumOf (renderHeldNote (&raised, true));

    // The noise between the harmonics within a sixth of an octave of the centre.
    const double f0 = fundamentalHz();
    const auto noiseNear = [&] (const std::vector<double>& spectrum)
    {
        double sum = 0.0;
        for (auto bin = (std::size_t) binOf (centreHz / std::pow (2.0, 1.0 / 6.0));
             bin <= (std::size_t) binOf (centreHz * std::pow (2.0, 1.0 / 6.0)); ++bin)
        {
            const double hz = (double) bin * rate / (double) analysedSamples;
            const double nearestHarmonic = std::round (hz / f0) * f0;
            if (std::abs (hz - nearestHarmonic) > 40.0)
                sum += spectrum[bin];
        }
        return sum;
    };
    EXPECT_NEAR (decibels (noiseNear (after) / noiseNear (before)), 10.0, 0.2);

    // The harmonics are not touched by a noise offset.
    EXPECT_NEAR (decibels (powerNear (after, 3 * f0, 20.0) / powerNear (before, 3 * f0, 20.0)), 0.0, 0.01);
}

TEST (ToneProfileCheck, RefusesOffsetsOutOfRangeOrNotNumbersAndLongNames)
{
    EXPECT_FALSE (ToneProfile{}.problem().has_value());
    EXPECT_TRUE (ToneProfile{}.isNeutral());

    const auto withNoise = [] (float value)
    {
        ToneProfile profile;
        profile.noiseOffsetDb[16] = value;
        return profile;
    };
    EXPECT_FALSE (withNoise (40.0f).problem().has_value());
    EXPECT_FALSE (withNoise (-40.0f).isNeutral());
    for (float bad : {40.01f, -1e30f, NAN, INFINITY})
        EXPECT_TRUE (withNoise (bad).problem().has_value()) << bad;

    ToneProfile longName;
    longName.name.assign (ToneProfile::maxNameBytes + 1, 'x');
    EXPECT_TRUE (longName.problem().has_value());
}

// The message thread publishes profiles as fast as it can while the audio thread takes the latest before
// each of its blocks: every set it takes is one of the sets published, whole.
TEST (SpectrumTablesExchange, TheReaderOnlyEverSeesWholeTables)
{
    ToneProfile bright, dark;
    bright.envelopeOffsetDb.fill (3.0f);
    bright.noiseOffsetDb.fill (-2.0f);
    dark.envelopeOffsetDb.fill (-5.0f);
    dark.lowHarmonicOffsetDb.fill (4.0f);
    const auto brightTables = VoiceKernels::spectrumTablesFor (bright);
    const auto darkTables = VoiceKernels::spectrumTablesFor (dark);
    const auto& fittedTables = VoiceKernels::spectrumTables();
    const auto isOneOf = [&] (const VoiceKernels::SpectrumTables& seen)
    {
        for (const auto* known : {&brightTables, &darkTables, &fittedTables})
            if (std::memcmp (&seen, known, sizeof (seen)) == 0)
                return true;
        return false;
    };

    SpectrumTablesExchange exchange;
    std::atomic<bool> done{false};
    std::thread writer (
        [&]
        {
            for (int i = 0; i < 20000; ++i)
                exchange.publish (i % 3 == 0 ? &bright : i % 3 == 1 ? &dark : nullptr);
            exchange.publish (&dark);
            done.store (true);
        });

    int torn = 0;
    std::int64_t reads = 0;
    while (!done.load())
    {
        torn += isOneOf (exchange.latest()) ? 0 : 1;
        ++reads;
    }
    writer.join();
    EXPECT_EQ (torn, 0) << "of " << reads << " reads";
    EXPECT_EQ (std::memcmp (&exchange.latest(), &darkTables, sizeof (darkTables)), 0); // the last one wins
}
} // namespace
