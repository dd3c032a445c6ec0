#include "analysis/RecordingAnalyser.h"
#include "fit/ToneFitSolver.h"
#include "match/PerformanceRenderer.h"
#include "engine/BreathCurve.h"
#include "engine/KeyswitchTable.h"
#include "voice/ReedBoreVoice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{
using fit::ToneFitSolver;
using ReedBoreVoiceTables::numBreakpoints;
using ReedBoreVoiceTables::numLowHarmonics;
using ReedBoreVoiceTables::numNoiseBands;

constexpr double nyquistHz = 21600.0;
constexpr double pi = 3.14159265358979;

// A smooth table of offsets within +-6 dB: two slow waves over the breakpoints at random phases.
template <size_t size>
std::array<float, size> smoothOffsets (std::mt19937& random, double periodInPoints)
{
    std::uniform_real_distribution<double> phase (0.0, 2.0 * pi);
    const double p1 = phase (random), p2 = phase (random);
    std::array<float, size> offsets{};
    for (size_t i = 0; i < size; ++i)
        offsets[i] = (float) (4.0 * std::sin (2.0 * pi * (double) i / periodInPoints + p1) +
                              2.0 * std::sin (2.0 * pi * (double) i / (1.7 * periodInPoints) + p2));
    return offsets;
}

// The offsets at a frequency, interpolated linearly over log-frequency between the breakpoints and held
// beyond them: written out here in double precision, apart from the fit's own reading.
double interpolated (const std::array<float, numBreakpoints>& table, double hz)
{
    const double x = std::log2 (hz);
    const auto at = [] (int i) { return std::log2 ((double) ReedBoreVoiceTables::breakpointHz[(size_t) i]); };
    if (x <= at (0))
        return table[0];
    if (x >= at (numBreakpoints - 1))
        return table[numBreakpoints - 1];
    int lo = 0;
    while (at (lo + 1) < x)
        ++lo;
    const double t = (x - at (lo)) / (at (lo + 1) - at (lo));
    return (1.0 - t) * table[(size_t) lo] + t * table[(size_t) lo + 1];
}

double meanOver (const std::array<float, numBreakpoints>& a, const std::array<float, numBreakpoints>& b, int from)
{
    double sum = 0.0;
    for (int i = from; i < numBreakpoints; ++i)
        sum += (double) a[(size_t) i] - (double) b[(size_t) i];
    return sum / (numBreakpoints - from);
}

struct Phrase
{
    std::vector<analysis::HarmonicFrame> recording, synth;
    std::vector<float> dynamics;
};

// The voice's own levels for a phrase of notes from `lowestHz` up two and a half octaves, each played
// soft to loud; the "recording" is the same with the offsets added, each side with its own gain per
// frame (as the voice's normalisation and a microphone would) and a little measuring noise.
Phrase modelPhrase (const ToneProfile& truth, double lowestHz, bool dropTopBand)
{
    std::mt19937 random (7);
    std::normal_distribution<float> measuring (0.0f, 0.3f);
    std::uniform_real_distribution<float> gain (-20.0f, 0.0f);
    Phrase phrase;
    for (int note = 0; note < 31; ++note)
    {
        const double f0 = lowestHz * std::pow (2.0, note / 12.0);
        const float registerPosition = std::clamp ((float) std::log2 (f0 / 350.0), -0.5f, 0.5f);
        for (int step = 0; step < 12; ++step)
        {
            const float dynamics = -1.3f + 2.5f * (float) step / 11.0f;
            analysis::HarmonicFrame rec, syn;
            rec.noteIndex = syn.noteIndex = note;
            rec.f0Hz = syn.f0Hz = (float) f0;
            const float recGain = gain (random), synGain = gain (random);
            for (int k = 0; k < analysis::numHarmonics; ++k)
            {
                const double f = (k + 1) * f0;
                if (f >= nyquistHz)
                {
                    rec.harmonicDb[(size_t) k] = syn.harmonicDb[(size_t) k] = -120.0f;
                    continue;
                }
                const float level = ReedBoreVoice::harmonicLevelDb ((float) f, k + 1, dynamics, 0.0f, registerPosition);
                double offset = interpolated (truth.envelopeOffsetDb, f) +
                                dynamics * interpolated (truth.dynamicsSlopeOffsetDb, f);
                if (k < numLowHarmonics)
                    offset += truth.lowHarmonicOffsetDb[(size_t) k];
                syn.harmonicDb[(size_t) k] = level + synGain + measuring (random);
                rec.harmonicDb[(size_t) k] = (float) (level + offset) + recGain + measuring (random);
            }
            for (int band = 0; band < numNoiseBands; ++band)
            {
                syn.noiseDb[(size_t) band] = -30.0f + measuring (random);
                rec.noiseDb[(size_t) band] = -30.0f + truth.noiseOffsetDb[(size_t) band] + measuring (random);
            }
            if (dropTopBand)
                rec.noiseDb[numNoiseBands - 1] = -120.0f;
            phrase.recording.push_back (rec);
            phrase.synth.push_back (syn);
            phrase.dynamics.push_back (dynamics);
        }
    }
    return phrase;
}

std::vector<fit::FramePair> pairsOf (const Phrase& phrase)
{
    std::vector<fit::FramePair> pairs;
    for (size_t i = 0; i < phrase.recording.size(); ++i)
        pairs.push_back ({&phrase.recording[i], &phrase.synth[i], phrase.dynamics[i], phrase.dynamics[i]});
    return pairs;
}
} // namespace

TEST (ToneFitSolver, ReadsTheTablesWhereTheVoiceDoes)
{
    // Between the breakpoints and beyond them, the fit's weights over the base and slope tables give
    // the voice's own level of a high harmonic (no low-harmonic term), roll-off aside.
    const float dynamics = 0.2f; // where the dynamics curve adds nothing
    const float top = ReedBoreVoiceTables::envelopeBreakpoints()[numBreakpoints - 1];
    for (double hz = 120.0; hz < 20000.0; hz *= 1.037)
    {
        const auto w = ToneFitSolver::weightsAt ((float) hz);
        const auto read = [&] (const std::array<float, numBreakpoints>& table)
        {
            return (1.0f - w.upperShare) * table[(size_t) w.lower] + w.upperShare * table[(size_t) w.lower + 1];
        };
        float expected = read (ReedBoreVoiceTables::baseEnvelopeDb) +
                         dynamics * read (ReedBoreVoiceTables::dynamicsSlopeDb);
        const float y = std::log2 ((float) hz);
        if (y > top)
            expected -= 10.0f * (y - top);
        EXPECT_NEAR (ReedBoreVoice::harmonicLevelDb ((float) hz, 7, dynamics, 0.0f, 0.0f), expected, 2.0e-3f) << hz;
    }
}

TEST (ToneFitSolver, ReadsTheDynamicsTheVoicePlayedFromARendersLevel)
{
    // A held note rendered as the fit renders (no room, master at 0 dB), soft to loud, against the same
    // note on a bare voice at the same breath: the dynamics read from the render's frame levels are the
    // ones the voice computed, within the half decibel its level wander moves them.
    constexpr double rate = 48000.0;
    constexpr int note = 69, velocity = 100, block = 64;
    constexpr double onset = 0.1, heldFrom = 1.2, heldTo = 1.8; // after the default swell's attack
    const auto median = [] (std::vector<float> values)
    {
        std::sort (values.begin(), values.end());
        return values.empty() ? -100.0f : values[values.size() / 2];
    };
    for (const int wheel : {20, 60, 100})
    {
        ReedBoreVoice voice;
        voice.prepare (rate);
        voice.vibratoInput = 0.0f;
        voice.breathInput = BreathCurve::breath ((float) wheel / 127.0f, 1.0f);
        voice.noteOn (note, (float) velocity / 127.0f);
        std::vector<float> samples (block), played;
        for (int at = 0; at < (int) (heldTo * rate); at += block)
        {
            voice.render (samples.data(), block);
            if (at >= (int) (heldFrom * rate))
                played.push_back (voice.getState().lastFrame.dynamics);
        }

        const auto message = [] (double t, int a, int b, int c)
        { return TimedMidiEvent{t, {(std::uint8_t) a, (std::uint8_t) b, (std::uint8_t) c}, 3}; };
        const std::vector<TimedMidiEvent> events{message (0.0, 0xb0, 11, 127), message (0.0, 0x90, keyswitchNote ("Off"), 127),
                                                 message (0.0, 0xb0, 1, wheel), message (onset, 0x90, note, velocity)};
        PerformanceRenderer::Request request;
        request.events = &events;
        request.sampleRate = rate;
        request.seconds = onset + heldTo + 0.1;
        std::string error;
        auto rendered = PerformanceRenderer::render (request, error);
        ASSERT_TRUE (rendered) << error;
        const auto heard =
            analysis::RecordingAnalyser::analyse (analysis::MonoRecording::fromSamples (std::move (*rendered), rate));
        std::vector<float> read;
        for (const auto& frame : heard.frames)
            if (frame.seconds >= onset + heldFrom && frame.seconds <= onset + heldTo)
                read.push_back (ToneFitSolver::dynamicsFromRenderLevel (frame.levelDb));
        ASSERT_GT (read.size(), 20u) << wheel;
        EXPECT_NEAR (median (read), median (played), 0.05f) << "wheel " << wheel;
    }
}

TEST (ToneFitSolver, RecoversAKnownToneFromTheModelsOwnLevels)
{
    std::mt19937 random (2024);
    ToneProfile truth;
    truth.envelopeOffsetDb = smoothOffsets<numBreakpoints> (random, 14.0);
    truth.dynamicsSlopeOffsetDb = smoothOffsets<numBreakpoints> (random, 16.0);
    for (auto& value : truth.dynamicsSlopeOffsetDb)
        value *= 0.5f; // +-3 dB per unit of dynamics: +-4 dB over the phrase's soft-to-loud span
    // A level shared by all six lowest harmonics is the envelope's: the corrections have a mean of 0.
    truth.lowHarmonicOffsetDb = {3.0f, -2.5f, 1.0f, -4.0f, 2.0f, 0.5f};
    truth.noiseOffsetDb = smoothOffsets<numNoiseBands> (random, 12.0);

    // Notes from 300 Hz: the 200 and 238 Hz breakpoints are never read.
    const auto phrase = modelPhrase (truth, 300.0, true);
    const auto fitted = ToneFitSolver::solve (pairsOf (phrase));

    constexpr int firstHeard = 2;
    for (int i = 0; i < firstHeard; ++i)
    {
        EXPECT_EQ (fitted.envelopeOffsetDb[(size_t) i], 0.0f);
        EXPECT_EQ (fitted.dynamicsSlopeOffsetDb[(size_t) i], 0.0f);
    }
    // The voice sets each frame's level itself, so a constant on the envelope, or on its slope, is not
    // heard: the comparison is about each table's mean over the breakpoints heard.
    const double envelopeShift = meanOver (fitted.envelopeOffsetDb, truth.envelopeOffsetDb, firstHeard);
    const double slopeShift = meanOver (fitted.dynamicsSlopeOffsetDb, truth.dynamicsSlopeOffsetDb, firstHeard);
    for (int i = firstHeard; i < numBreakpoints; ++i)
    {
        EXPECT_NEAR (fitted.envelopeOffsetDb[(size_t) i] - envelopeShift, truth.envelopeOffsetDb[(size_t) i], 0.5) << i;
        EXPECT_NEAR (fitted.dynamicsSlopeOffsetDb[(size_t) i] - slopeShift, truth.dynamicsSlopeOffsetDb[(size_t) i], 0.5)
            << i;
    }
    for (int h = 0; h < numLowHarmonics; ++h)
        EXPECT_NEAR (fitted.lowHarmonicOffsetDb[(size_t) h], truth.lowHarmonicOffsetDb[(size_t) h], 0.5) << h;
    for (int band = 0; band + 1 < numNoiseBands; ++band)
        EXPECT_NEAR (fitted.noiseOffsetDb[(size_t) band], truth.noiseOffsetDb[(size_t) band], 0.5) << band;
    EXPECT_EQ (fitted.noiseOffsetDb[numNoiseBands - 1], 0.0f); // never heard in the recording
}

TEST (ToneFitSolver, NothingToFitGivesNoOffsets)
{
    EXPECT_EQ (ToneFitSolver::solve ({}), ToneProfile{});
    // A take that is the render itself asks for nothing either.
    const auto phrase = modelPhrase (ToneProfile{}, 200.0, false);
    const auto fitted = ToneFitSolver::solve (pairsOf (phrase));
    for (int i = 0; i < numBreakpoints; ++i)
        EXPECT_NEAR (fitted.envelopeOffsetDb[(size_t) i], 0.0f, 0.2f) << i;
}
