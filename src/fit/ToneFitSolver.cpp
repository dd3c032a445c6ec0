#include "fit/ToneFitSolver.h"

#include "analysis/HarmonicAnalyser.h"
#include "voice/ReedBoreVoice.h"

#include "fit/SmoothedLeastSquares.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <map>

namespace fit
{
namespace
{
constexpr auto addSmoothness = &SmoothedLeastSquares::addSmoothness;
constexpr auto solveActive = &SmoothedLeastSquares::solveActive;

constexpr int numBreakpoints = ReedBoreVoiceTables::numBreakpoints;
constexpr int numLowHarmonics = ReedBoreVoiceTables::numLowHarmonics;
constexpr int numNoiseBands = ReedBoreVoiceTables::numNoiseBands;
// Unknowns of the harmonic fit: base offsets, slope offsets, low-harmonic offsets.
constexpr int slopeStart = numBreakpoints;
constexpr int lowStart = 2 * numBreakpoints;
constexpr int numUnknowns = lowStart + numLowHarmonics;

constexpr float lowestLevelDb = -38.0f, highestLevelDb = -11.0f;
constexpr float dynamicsCentreDb = -24.0f, dynamicsSpanDb = 10.0f;
constexpr float pairCents = 50.0f;
constexpr double sharedLowLevelWeight = 10.0;
constexpr float registerCentreHz = 350.0f; // the voice's register is 0 here
constexpr float presentAboveDb = analysis::HarmonicAnalyser::absentDb + 1.0f;
// A harmonic within clearlyHeldDb of its frame's strongest counts in full; below that its weight falls
// over weakFadeDb to weakestWeight.
constexpr double clearlyHeldDb = 20.0, weakFadeDb = 20.0, weakestWeight = 0.3;

float limited (double value, float maxStep)
{
    return (float) std::clamp (value, (double) -maxStep, (double) maxStep);
}
} // namespace

// The clamp acts on the sum, so repeated steps cannot carry an offset past the profile's limit
// even when each step is small.
void ToneFitSolver::addOffsets (ToneProfile& profile, const ToneProfile& step)
{
    const auto add = [] (auto& to, const auto& from)
    {
        for (size_t i = 0; i < to.size(); ++i)
            to[i] = std::clamp (to[i] + from[i], -ToneProfile::maxOffsetDb, ToneProfile::maxOffsetDb);
    };
    add (profile.envelopeOffsetDb, step.envelopeOffsetDb);
    add (profile.dynamicsSlopeOffsetDb, step.dynamicsSlopeOffsetDb);
    add (profile.lowHarmonicOffsetDb, step.lowHarmonicOffsetDb);
    add (profile.noiseOffsetDb, step.noiseOffsetDb);
}

float ToneFitSolver::dynamicsFromRenderLevel (float frameLevelDb)
{
    const float levelDb = frameLevelDb - renderGainDb;
    return (std::clamp (levelDb, lowestLevelDb, highestLevelDb) - dynamicsCentreDb) / dynamicsSpanDb;
}

BreakpointWeights ToneFitSolver::weightsAt (float hz)
{
    // The voice's own reading: single-precision log2, clamped to just below the last breakpoint, the
    // segment found by an upward search.
    const auto& bp = ReedBoreVoiceTables::envelopeBreakpoints();
    // The floor of 1 Hz keeps the logarithm finite for zero or negative input. Breakpoints are in
    // log2 Hz, so the shares are linear in octaves.
    const float y = std::log2 (std::max (hz, 1.0f));
    const float x = y < bp[0] ? bp[0] : std::min (y, bp[numBreakpoints - 1] - 0.0001f);
    // `lo` stops at the last but one breakpoint, so `lo + 1` is always a valid index. With
    // breakpoints at 8 and 9, say, 362 Hz has log2 of about 8.5 and reads half from each.
    int lo = 0;
    while (lo < numBreakpoints - 2 && bp[(size_t) lo + 1] <= x)
        ++lo;
    return {lo, (x - bp[(size_t) lo]) / (bp[(size_t) lo + 1] - bp[(size_t) lo])};
}

std::vector<FramePair> ToneFitSolver::pair (const analysis::RecordingAnalysis& recording,
                                            const analysis::RecordingAnalysis& synth, TakeLevel takeLevel)
{
    // Keyed by the rounded hop number, so small rounding differences in the two sides' times do
    // not prevent a match. If two synth frames round to the same hop, the later one replaces the
    // earlier.
    std::map<long, const analysis::HarmonicFrame*> synthAt;
    for (const auto& frame : synth.frames)
        if (frame.noteIndex >= 0 && frame.f0Hz > 0.0f)
            synthAt[std::lround (frame.seconds / analysis::hopSeconds)] = &frame;
    std::vector<FramePair> pairs;
    for (const auto& frame : recording.frames)
    {
        if (frame.noteIndex < 0 || frame.f0Hz <= 0.0f)
            continue;
        const auto found = synthAt.find (std::lround (frame.seconds / analysis::hopSeconds));
        if (found == synthAt.end())
            continue;
        const auto* played = found->second;
        // Drops frames where one side sounds or was tracked at another pitch, whose harmonics
        // would read different parts of the envelope. Against 440 Hz, 452 Hz is about 47 cents off
        // and passes; 454 Hz is about 54 and does not.
        if (std::abs (1200.0f * std::log2 (played->f0Hz / frame.f0Hz)) > pairCents)
            continue;
        const float dynamics = dynamicsFromRenderLevel (played->levelDb);
        pairs.push_back ({&frame, played, dynamics, dynamics});
    }
    float gainDb = 0.0f;
    if (takeLevel == TakeLevel::ownGain && !pairs.empty())
    {
        std::vector<float> differences;
        for (const auto& p : pairs)
            differences.push_back (p.synth->levelDb - p.recording->levelDb);
        // Only the middle element is put in its sorted place. For an even count this takes the
        // upper of the two middle values: 2, 4, 6, 9 gives 6. A median keeps a few badly matched
        // frames from shifting the whole take.
        std::nth_element (differences.begin(), differences.begin() + (long) differences.size() / 2, differences.end());
        gainDb = differences[differences.size() / 2];
    }
    // Runs after the gain is known, because that needs all the pairs; until here
    // `recordingDynamics` only held the render's value. At instrument scale the gain stays 0.
    for (auto& p : pairs)
        p.recordingDynamics = dynamicsFromRenderLevel (p.recording->levelDb + gainDb);
    return pairs;
}

ToneProfile ToneFitSolver::solve (const std::vector<FramePair>& pairs, const ToneProfile& current,
                                  const SolverSettings& settings)
{
    Eigen::MatrixXd normal = Eigen::MatrixXd::Zero (numUnknowns, numUnknowns);
    Eigen::VectorXd rhs = Eigen::VectorXd::Zero (numUnknowns);
    std::vector<double> dataWeight (numUnknowns, 0.0);
    double rows = 0.0;

    std::array<double, numNoiseBands> noiseSum{};
    std::array<int, numNoiseBands> noiseCount{};

    std::vector<Eigen::VectorXd> rowsOfFrame;
    std::vector<double> residuals, weights;
    for (const auto& p : pairs)
    {
        const auto& rec = *p.recording;
        const auto& syn = *p.synth;
        float recPeak = -1000.0f, synPeak = -1000.0f;
        for (int k = 0; k < analysis::numHarmonics; ++k)
        {
            recPeak = std::max (recPeak, rec.harmonicDb[(size_t) k]);
            synPeak = std::max (synPeak, syn.harmonicDb[(size_t) k]);
        }
        rowsOfFrame.clear();
        residuals.clear();
        weights.clear();
        for (int k = 0; k < analysis::numHarmonics; ++k)
        {
            const float a = rec.harmonicDb[(size_t) k], b = syn.harmonicDb[(size_t) k];
            if (a <= presentAboveDb || b <= presentAboveDb || a < recPeak - settings.floorBelowPeakDb ||
                b < synPeak - settings.floorBelowPeakDb)
                continue;
            const float hz = (float) (k + 1) * syn.f0Hz;
            const auto w = weightsAt (hz);
            Eigen::VectorXd row = Eigen::VectorXd::Zero (numUnknowns);
            row (w.lower) = 1.0 - w.upperShare;
            row (w.lower + 1) = w.upperShare;
            row (slopeStart + w.lower) = p.recordingDynamics * (1.0 - w.upperShare);
            row (slopeStart + w.lower + 1) = p.recordingDynamics * w.upperShare;
            if (k < numLowHarmonics)
                row (lowStart + k) = 1.0;
            rowsOfFrame.push_back (std::move (row));
            // What the tables alone change between the render's dynamics and the take's.
            const float slopeOffset = (1.0f - w.upperShare) * current.dynamicsSlopeOffsetDb[(size_t) w.lower] +
                                      w.upperShare * current.dynamicsSlopeOffsetDb[(size_t) w.lower + 1];
            const float registerPosition = std::clamp (std::log2 (syn.f0Hz / registerCentreHz), -0.5f, 0.5f);
            const double tablesChange =
                ReedBoreVoice::harmonicLevelDb (hz, k + 1, p.recordingDynamics, 0.0f, registerPosition) -
                ReedBoreVoice::harmonicLevelDb (hz, k + 1, p.dynamics, 0.0f, registerPosition) +
                (p.recordingDynamics - p.dynamics) * slopeOffset;
            residuals.push_back ((double) a - (double) b - tablesChange);
            // A harmonic the take holds clearly counts in full, a weak one less: a listener hears a strong
            // partial's error, and a weak one between strong ones (a clarinet's low even harmonics) must
            // not pull down the strong one that another note has at the same frequency.
            const double below = std::max (0.0, (double) (recPeak - a) - clearlyHeldDb);
            double weight = std::max (weakestWeight, 1.0 - below / weakFadeDb);
            if (const auto found = settings.emphasis.find ({rec.noteIndex, k}); found != settings.emphasis.end())
                weight *= found->second;
            weights.push_back (weight);
        }
        if (rowsOfFrame.size() >= 2)
        {
            // The voice sets the harmonic sum's level itself: only the shape within a frame tells, so
            // each frame's rows and residuals are taken about their means (its gain eliminated).
            Eigen::VectorXd meanRow = Eigen::VectorXd::Zero (numUnknowns);
            double meanResidual = 0.0, weightSum = 0.0;
            for (size_t i = 0; i < rowsOfFrame.size(); ++i)
            {
                meanRow += weights[i] * rowsOfFrame[i];
                meanResidual += weights[i] * residuals[i];
                weightSum += weights[i];
            }
            meanRow /= weightSum;
            meanResidual /= weightSum;
            for (size_t i = 0; i < rowsOfFrame.size(); ++i)
            {
                const auto& row = rowsOfFrame[i];
                for (int u = 0; u < numBreakpoints; ++u)
                    dataWeight[(size_t) u] += row (u);
                for (int u = 0; u < numLowHarmonics; ++u)
                    dataWeight[(size_t) (lowStart + u)] += row (lowStart + u);
                const Eigen::VectorXd centred = row - meanRow;
                normal.selfadjointView<Eigen::Lower>().rankUpdate (centred, weights[i]);
                rhs += weights[i] * centred * (residuals[i] - meanResidual);
                rows += weights[i];
            }
        }

        for (int band = 0; band < numNoiseBands; ++band)
        {
            const float a = rec.noiseDb[(size_t) band], b = syn.noiseDb[(size_t) band];
            if (a <= presentAboveDb || b <= presentAboveDb)
                continue;
            noiseSum[(size_t) band] += (double) a - (double) b;
            ++noiseCount[(size_t) band];
        }
    }

    ToneProfile offsets;
    if (rows > 0.0)
    {
        normal.triangularView<Eigen::StrictlyUpper>() = normal.transpose();
        normal /= rows;
        rhs /= rows;
        std::vector<bool> active (numUnknowns, false);
        for (int u = 0; u < numBreakpoints; ++u)
            active[(size_t) u] = active[(size_t) (slopeStart + u)] = dataWeight[(size_t) u] >= settings.minDataWeight;
        for (int u = 0; u < numLowHarmonics; ++u)
            active[(size_t) (lowStart + u)] = dataWeight[(size_t) (lowStart + u)] >= settings.minDataWeight;
        const Eigen::MatrixXd dataOnly = normal;
        addSmoothness (normal, 0, numBreakpoints, active, settings.smoothness);
        addSmoothness (normal, slopeStart, numBreakpoints, active, settings.smoothness);
        // Below the seventh harmonic of the lowest note only the six lowest harmonics read the envelope,
        // so a level shared by all six is indistinguishable from the envelope there: the corrections
        // are held about a mean of 0 and the envelope carries the shared level.
        normal.block (lowStart, lowStart, numLowHarmonics, numLowHarmonics).array() += sharedLowLevelWeight;
        normal.diagonal().array() += settings.ridge;
        // The priors hold the whole profile, not the step: each round is then a Gauss-Newton step on one
        // regularised problem, and the rounds settle on its solution whatever path they took. Held on the
        // step, a direction the data barely see (a breakpoint read by one note at one dynamics) kept
        // whatever the first, far-off round gave it.
        Eigen::VectorXd now = Eigen::VectorXd::Zero (numUnknowns);
        for (int u = 0; u < numBreakpoints; ++u)
        {
            now (u) = current.envelopeOffsetDb[(size_t) u];
            now (slopeStart + u) = current.dynamicsSlopeOffsetDb[(size_t) u];
        }
        for (int u = 0; u < numLowHarmonics; ++u)
            now (lowStart + u) = current.lowHarmonicOffsetDb[(size_t) u];
        rhs -= (normal - dataOnly) * now;
        const auto x = solveActive (normal, rhs, active);
        for (int u = 0; u < numBreakpoints; ++u)
        {
            offsets.envelopeOffsetDb[(size_t) u] = limited (x (u), settings.maxStepDb);
            offsets.dynamicsSlopeOffsetDb[(size_t) u] = limited (x (slopeStart + u), settings.maxStepDb);
        }
        for (int u = 0; u < numLowHarmonics; ++u)
            offsets.lowHarmonicOffsetDb[(size_t) u] = limited (x (lowStart + u), settings.maxStepDb);
    }

    // Noise: each band's mean difference, smoothed across neighbouring bands where they have data.
    int noiseFrames = 0;
    for (const int count : noiseCount)
        noiseFrames = std::max (noiseFrames, count);
    if (noiseFrames > 0)
    {
        Eigen::MatrixXd noiseNormal = Eigen::MatrixXd::Zero (numNoiseBands, numNoiseBands);
        Eigen::VectorXd noiseRhs = Eigen::VectorXd::Zero (numNoiseBands);
        std::vector<bool> active (numNoiseBands, false);
        for (int band = 0; band < numNoiseBands; ++band)
        {
            const auto count = noiseCount[(size_t) band];
            active[(size_t) band] = count >= settings.minNoiseFrames;
            const double share = (double) count / noiseFrames;
            noiseNormal (band, band) = share + settings.ridge;
            if (count > 0)
                noiseRhs (band) = share * noiseSum[(size_t) band] / count;
        }
        addSmoothness (noiseNormal, 0, numNoiseBands, active, settings.smoothness);
        const auto x = solveActive (noiseNormal, noiseRhs, active);
        for (int band = 0; band < numNoiseBands; ++band)
            offsets.noiseOffsetDb[(size_t) band] = limited (x (band), settings.maxStepDb);
    }
    return offsets;
}
} // namespace fit
