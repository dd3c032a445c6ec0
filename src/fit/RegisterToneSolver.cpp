/*
 * Fits a tone that varies with pitch, as offsets held at a few anchor notes and blended between
 * them, from paired frames of a take and a render. Anchors are chosen from the notes played and
 * put into the tone; each round then solves a damped least-squares step for the harmonics and
 * another for the noise. The level wander and attack are added to that step afterwards, from whole
 * notes. A step is a change, not a tone: it can be scaled before it is added to the profile, and
 * its anchors must match the profile's by index.
 */
#include "fit/RegisterToneSolver.h"

#include "analysis/HarmonicAnalyser.h"
#include "voice/ReedBoreVoice.h"

#include "fit/SmoothedLeastSquares.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>

namespace fit
{
namespace
{
constexpr auto addSmoothness = &SmoothedLeastSquares::addSmoothness;
constexpr auto solveActive = &SmoothedLeastSquares::solveActive;

constexpr int numBreakpoints = ReedBoreVoiceTables::numBreakpoints;
constexpr int numLowHarmonics = ReedBoreVoiceTables::numLowHarmonics;
constexpr int numNoiseBands = ReedBoreVoiceTables::numNoiseBands;
constexpr int numHarmonics = (int) ToneProfile::numHarmonics;

// One anchor's unknowns: envelope, slope, low-harmonic and odd/even offsets, and the roll-off above the
// top breakpoint. The onset brightness, shared by every pitch, comes after all anchors.
constexpr int envelopeAt = 0;
constexpr int slopeAt = numBreakpoints;
constexpr int lowAt = 2 * numBreakpoints;
constexpr int oddEvenAt = lowAt + numLowHarmonics;
constexpr int rollOffAt = oddEvenAt + numHarmonics;
// Anchor a's unknown u sits at a * perAnchor + u. The solver, the priors and the reading back of
// the result all use this layout, so a new block must be added to each of them.
constexpr int perAnchor = rollOffAt + 1;
// The six lowest harmonics have offsets of their own, so their odd/even balance would say nothing more.
constexpr int firstOddEvenHarmonic = numLowHarmonics;

// A level within 1 dB of the analyser's absent value counts as absent, so rounding near that value
// is not read as a level.
constexpr float presentAboveDb = analysis::HarmonicAnalyser::absentDb + 1.0f;
constexpr float pairRegisterCentreHz = 350.0f;
constexpr double sharedLowLevelWeight = 10.0;
constexpr double clearlyHeldDb = 20.0, weakFadeDb = 20.0, weakestWeight = 0.3;
// Across pitch: each value's change from one anchor to the next costs this per semitone of spacing's
// inverse, so an anchor the take barely reads follows its neighbours, and one it reads well keeps what
// it heard.
constexpr double acrossPitchWeight = 3.0e-5;
// The odd/even balance across the harmonics: neighbours alike unless the take says otherwise.
constexpr double oddEvenSmoothness = 2.0e-4;
constexpr double onsetRidge = 1.0e-3;
// The voice's onset brightness: held for 250 ms after a fresh start, then eased out over a second.
constexpr double onsetHoldSeconds = 0.25, onsetFadeSeconds = 1.0;
// The level wander and the attack are moved part of the way each round: their readings are noisy.
constexpr double wanderDamping = 0.5, attackDamping = 0.7;
constexpr float lowestWanderDb = 0.05f;
constexpr float lowestAttackScale = 0.25f, highestAttackScale = 4.0f;
constexpr double steadyFromSeconds = 0.15, steadyBeforeReleaseSeconds = 0.05;
constexpr int fewestSteadyFrames = 20;

// One coefficient of a frame's equation: which unknown it multiplies and by how much. A harmonic
// touches only a few of the unknowns, so its row is kept as a short list.
struct Entry
{
    int index;
    double value;
};

float smoothstep (float x)
{
    // Expects x in 0..1, which the callers clamp to; outside that range the curve turns back.
    return (3.0f - 2.0f * x) * (x * x);
}

double limited (double value, double maxStep)
{
    return std::clamp (value, -maxStep, maxStep);
}

// The onset brightness the voice played a synth frame with (before the profile's scale).
double onsetBrightnessOf (const analysis::HarmonicFrame& frame, const analysis::RecordingAnalysis& synth)
{
    if (frame.noteIndex < 0 || frame.noteIndex >= (int) synth.notes.size())
        return 0.0;
    // Legato notes do not restart the onset, so its age is counted from the last note that was not
    // joined to the one before it.
    int fresh = frame.noteIndex;
    while (fresh > 0 && synth.notes[(size_t) fresh].legato)
        --fresh;
    const double since = frame.seconds - synth.notes[(size_t) fresh].startSeconds;
    // Full for the first 0.25 s, gone at 1.25 s. At 0.75 s, x is 0.5 and the onset plays at half
    // strength.
    const double x = std::clamp ((since - onsetHoldSeconds) / onsetFadeSeconds, 0.0, 1.0);
    return 1.0 - (double) smoothstep ((float) x);
}

double interpolatedTable (const std::array<float, numBreakpoints>& table, const BreakpointWeights& w)
{
    // Reads the entry after w.lower as well, so w.lower may be at most numBreakpoints - 2.
    return (1.0 - w.upperShare) * table[(size_t) w.lower] + w.upperShare * table[(size_t) w.lower + 1];
}

// The standard deviation of a note's level through its steady part, its straight trend taken out: the
// level's wander, not the swell.
std::optional<double> steadyWanderDb (const analysis::AnalysedNote& note)
{
    const auto from = (size_t) std::lround (steadyFromSeconds / analysis::hopSeconds);
    const double steadySeconds = note.releaseSeconds - note.startSeconds - steadyBeforeReleaseSeconds;
    // A note shorter than the two margins gives a negative length, which is raised to zero before
    // the cast to an unsigned size; the note then fails the length check below.
    const auto to = std::min (note.loudnessDb.size(), (size_t) std::max (0L, std::lround (steadySeconds / analysis::hopSeconds)));
    if (to < from + (size_t) fewestSteadyFrames)
        return std::nullopt;
    const double n = (double) (to - from);
    double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    for (size_t i = from; i < to; ++i)
    {
        const double x = (double) (i - from), y = note.loudnessDb[i];
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    // The ordinary least-squares line through level against frame number, counted from the start
    // of the steady part. The lower bound on the divisor keeps the division finite.
    const double slope = (n * sxy - sx * sy) / std::max (1e-9, n * sxx - sx * sx);
    const double intercept = (sy - slope * sx) / n;
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
    {
        const double r = note.loudnessDb[i] - (intercept + slope * (double) (i - from));
        sum += r * r;
    }
    return std::sqrt (sum / n);
}

float noteOfAnalysed (const analysis::AnalysedNote& note, double a4Hz)
{
    // Puts the note on a scale where 69 is 440 Hz, whatever the tuning, so that it can be compared
    // with noteOf. With A4 at 442 Hz about 0.08 semitone is added.
    return (float) note.midiNote + 0.01f * note.centsOffset + 12.0f * std::log2 ((float) a4Hz / 440.0f);
}

// Each value's change from one anchor to the next, costed by `weight` over their spacing.
void addAcrossPitch (Eigen::MatrixXd& normal, const std::vector<ToneProfile::RegisterAnchor>& anchors, int block,
                     int count, double weight)
{
    for (size_t a = 0; a + 1 < anchors.size(); ++a)
    {
        // At an octave's spacing the cost is `weight` itself, at six semitones twice that.
        // Spacings under a semitone count as one, which bounds the cost.
        const double w = weight * 12.0 / std::max (1.0f, anchors[a + 1].note - anchors[a].note);
        for (int u = 0; u < count; ++u)
        {
            const int i = (int) a * block + u, j = (int) (a + 1) * block + u;
            // These four terms add w times the squared difference of the two values, so equal
            // neighbours cost nothing, whatever their size.
            normal (i, i) += w;
            normal (j, j) += w;
            normal (i, j) -= w;
            normal (j, i) -= w;
        }
    }
}
} // namespace

float RegisterToneSolver::noteOf (float hz)
{
    // The frequency is held to at least 1 Hz so the logarithm stays finite. 440 Hz gives 69 and
    // 220 Hz gives 57.
    return 69.0f + 12.0f * std::log2 (std::max (hz, 1.0f) / 440.0f);
}

AnchorShare RegisterToneSolver::shareAt (const std::vector<ToneProfile::RegisterAnchor>& anchors, float note)
{
    AnchorShare share;
    const int count = (int) anchors.size();
    while (share.below + 1 < count && anchors[(size_t) share.below + 1].note <= note)
        ++share.below;
    if (share.below + 1 < count)
    {
        const float from = anchors[(size_t) share.below].note, to = anchors[(size_t) share.below + 1].note;
        share.above = smoothstep (std::clamp ((note - from) / (to - from), 0.0f, 1.0f));
    }
    return share;
}

// Picks the pitches at which the tone gets its own offsets: the lowest and highest notes played,
// with others spread evenly between them and moved onto played notes where one is near. The result
// rises in pitch, as shareAt needs, and is empty when no note is long enough and free of a trill.
std::vector<float> RegisterToneSolver::chooseAnchors (const analysis::RecordingAnalysis& take)
{
    std::vector<float> played;
    for (const auto& note : take.notes)
        if (note.endSeconds - note.startSeconds >= shortestAnchorNoteSeconds && note.trillSemitones == 0)
            played.push_back (std::clamp (noteOfAnalysed (note, take.a4Hz), ToneProfile::lowestAnchorNote,
                                          ToneProfile::highestAnchorNote));
    if (played.empty())
        return {};
    std::sort (played.begin(), played.end());
    const float low = played.front(), high = played.back(), span = high - low;
    // Too narrow a range to tell a change across pitch, so one anchor at the middle note serves it
    // all.
    if (span < narrowestSpanSemitones)
        return {played[played.size() / 2]};
    // Enough anchors that even spacing is no wider than the widest allowed, up to the most a
    // profile holds. A span of 2.5 such spacings gives four anchors, if that many are allowed.
    const int count = std::clamp ((int) std::ceil (span / widestSpacingSemitones) + 1, 2, (int) ToneProfile::maxAnchors);
    std::vector<float> anchors{low};
    for (int i = 1; i + 1 < count; ++i)
    {
        // A span of 30 semitones with four anchors puts the inner two 10 and 20 semitones above
        // the lowest.
        const float even = low + span * (float) i / (float) (count - 1);
        float nearest = played.front();
        for (const float p : played)
            if (std::abs (p - even) < std::abs (nearest - even))
                nearest = p;
        // Moved no further than a whole tone, and never close to a neighbour: the anchors stay spread.
        if (std::abs (nearest - even) > furthestMoveSemitones || nearest - anchors.back() < closestSpacingSemitones ||
            high - nearest < closestSpacingSemitones)
            nearest = even;
        anchors.push_back (nearest);
    }
    anchors.push_back (high);
    return anchors;
}

ToneProfile RegisterToneSolver::withAnchors (const ToneProfile& tone, const std::vector<float>& notes)
{
    auto anchored = tone;
    // A tone that already has anchors keeps them and their offsets, so `notes` matters only the
    // first time.
    if (!anchored.anchors.empty())
        return anchored;
    for (const float note : notes)
    {
        ToneProfile::RegisterAnchor anchor;
        anchor.note = note;
        anchored.anchors.push_back (anchor);
    }
    return anchored;
}

// Works out one step from the current tone toward the take. Each harmonic of each pair gives one
// equation for the level difference the offsets should make up; these are summed into normal
// equations, the priors are added, and the solution is limited in size. The noise bands are solved
// separately. The result is for addStep, and has zero change where there are no anchors or no
// usable data.
ToneProfile RegisterToneSolver::solve (const std::vector<FramePair>& pairs, const analysis::RecordingAnalysis& synth,
                                       const ToneProfile& current, const SolverSettings& settings)
{
    ToneProfile step;
    step.anchors = current.anchors;
    for (auto& anchor : step.anchors)
    {
        // Only the anchor's pitch is kept. Roll-off, wander and onset scale are set to zero
        // because addStep adds them to the profile, where any other value would count as a change.
        const float note = anchor.note;
        anchor = {};
        anchor.note = note;
        anchor.topRollOffDbPerOctave = 0.0f;
        anchor.levelWanderDb = 0.0f;
    }
    step.onsetBrightnessScale = 0.0f;
    const auto& anchors = current.anchors;
    const int numAnchors = (int) anchors.size();
    if (numAnchors == 0)
        return step;

    using namespace ReedBoreVoiceTables;
    const float lastBreakpoint = envelopeBreakpoints()[numBreakpoints - 1];
    const int onsetAt = numAnchors * perAnchor;
    const int numUnknowns = onsetAt + 1;
    Eigen::MatrixXd normal = Eigen::MatrixXd::Zero (numUnknowns, numUnknowns);
    Eigen::VectorXd rhs = Eigen::VectorXd::Zero (numUnknowns);
    // Sums the size of each unknown's coefficients over all the frames, to decide later whether
    // the take says enough about it to solve for it.
    std::vector<double> dataWeight ((size_t) numUnknowns, 0.0);
    std::vector<double> anchorRows ((size_t) numAnchors, 0.0);
    double rows = 0.0;

    // Indexed by anchor, anchor and band. Different bands share no data, so only anchors within
    // the same band are coupled here.
    std::vector<double> noiseNormal ((size_t) (numAnchors * numAnchors * numNoiseBands), 0.0);
    std::vector<double> noiseRhs ((size_t) (numAnchors * numNoiseBands), 0.0);
    std::array<int, numNoiseBands> noiseCount{};

    std::vector<std::vector<Entry>> frameRows;
    std::vector<double> residuals, weights;
    Eigen::VectorXd meanRow = Eigen::VectorXd::Zero (numUnknowns);
    std::vector<int> touched;
    std::vector<char> isTouched ((size_t) numUnknowns, 0);
    for (const auto& p : pairs)
    {
        const auto& rec = *p.recording;
        const auto& syn = *p.synth;
        const auto share = shareAt (anchors, noteOf (syn.f0Hz));
        // At the last anchor the second index is one past the end. Its share is then zero and
        // `sharing` is 1, so it is not used.
        const std::pair<int, double> shares[2] = {{share.below, 1.0 - share.above}, {share.below + 1, share.above}};
        const int sharing = share.above > 0.0f ? 2 : 1;
        float recPeak = -1000.0f, synPeak = -1000.0f;
        for (int k = 0; k < analysis::numHarmonics; ++k)
        {
            recPeak = std::max (recPeak, rec.harmonicDb[(size_t) k]);
            synPeak = std::max (synPeak, syn.harmonicDb[(size_t) k]);
        }
        const double onset = onsetBrightnessOf (syn, synth);
        // Half an octave either way around the centre at most: from about 495 Hz upward the
        // position stays at 0.5.
        const float registerPosition = std::clamp (std::log2 (syn.f0Hz / pairRegisterCentreHz), -0.5f, 0.5f);
        frameRows.clear();
        residuals.clear();
        weights.clear();
        for (int k = 0; k < analysis::numHarmonics && k < numHarmonics; ++k)
        {
            const float a = rec.harmonicDb[(size_t) k], b = syn.harmonicDb[(size_t) k];
            // A harmonic must be present and near enough to the frame's peak on both sides, since
            // a level lost in the floor on either would give a false difference.
            if (a <= presentAboveDb || b <= presentAboveDb || a < recPeak - settings.floorBelowPeakDb ||
                b < synPeak - settings.floorBelowPeakDb)
                continue;
            const float hz = (float) (k + 1) * syn.f0Hz;
            const float y = std::log2 (hz);
            const auto w = ToneFitSolver::weightsAt (hz);
            std::vector<Entry> row;
            // Gathers the slope offsets already in the tone, the shared one and then each anchor's
            // part, for the dynamics correction below.
            double slopeOffset = interpolatedTable (current.dynamicsSlopeOffsetDb, w);
            for (int s = 0; s < sharing; ++s)
            {
                const int base = shares[s].first * perAnchor;
                const double part = shares[s].second;
                // The offset at this frequency is a blend of two breakpoints, and of two anchors
                // where the note lies between them. The coefficients are the products of those
                // shares, so the four of them add up to 1.
                row.push_back ({base + envelopeAt + w.lower, part * (1.0 - w.upperShare)});
                row.push_back ({base + envelopeAt + w.lower + 1, part * w.upperShare});
                // The slope offset acts in proportion to the dynamics, so a frame at dynamics 0
                // says nothing about it.
                row.push_back ({base + slopeAt + w.lower, part * p.recordingDynamics * (1.0 - w.upperShare)});
                row.push_back ({base + slopeAt + w.lower + 1, part * p.recordingDynamics * w.upperShare});
                if (k < numLowHarmonics)
                    row.push_back ({base + lowAt + k, part});
                // k counts from 0, so an even k is an odd harmonic: a positive value raises
                // harmonic 7 by half of it and lowers harmonic 8 by half of it.
                if (k >= firstOddEvenHarmonic)
                    row.push_back ({base + oddEvenAt + k, part * (k % 2 == 0 ? 0.5 : -0.5)});
                // Takes level away in proportion to the octaves above the top breakpoint: a value
                // of 2 dB per octave lowers a harmonic 1.5 octaves above it by 3 dB.
                if (y > lastBreakpoint)
                    row.push_back ({base + rollOffAt, -part * (double) (y - lastBreakpoint)});
                slopeOffset += part * interpolatedTable (anchors[(size_t) shares[s].first].dynamicsSlopeOffsetDb, w);
            }
            // The onset's brightening, scaled by the profile as the voice scales it.
            const double onsetDb = interpolatedTable (onsetSlopeDb, w) +
                                   (k < numLowHarmonics ? (double) lowHarmonicTable[(size_t) (2 * numLowHarmonics + k)] : 0.0);
            if (onset > 0.0)
                row.push_back ({onsetAt, onset * onsetDb});
            // What the tables alone change between the render's dynamics and the take's.
            const double tablesChange =
                ReedBoreVoice::harmonicLevelDb (hz, k + 1, p.recordingDynamics, 0.0f, registerPosition) -
                ReedBoreVoice::harmonicLevelDb (hz, k + 1, p.dynamics, 0.0f, registerPosition) +
                (p.recordingDynamics - p.dynamics) * slopeOffset;
            // What is left for the offsets to explain. If the take is at -20 dB, the render at -26
            // and the dynamics account for 4 dB of the gap, the offsets are asked for 2 dB.
            residuals.push_back ((double) a - (double) b - tablesChange);
            const double below = std::max (0.0, (double) (recPeak - a) - clearlyHeldDb);
            // Full weight down to 20 dB below the take's peak, then less: half at 30 dB below, and
            // 0.3 from 34 dB down.
            double weight = std::max (weakestWeight, 1.0 - below / weakFadeDb);
            if (const auto found = settings.emphasis.find ({rec.noteIndex, k}); found != settings.emphasis.end())
                weight *= found->second;
            weights.push_back (weight);
            frameRows.push_back (std::move (row));
        }
        // A single harmonic measured about its own mean is always zero, so it could tell nothing.
        if (frameRows.size() >= 2)
        {
            // Only the shape within a frame tells (the voice sets its level): rows about the frame's mean.
            double weightSum = 0.0, meanResidual = 0.0;
            for (size_t i = 0; i < frameRows.size(); ++i)
            {
                const double wi = weights[i];
                // Sums the products as they stand; the frame's mean is taken out afterwards in one
                // pass. `touched` lists the unknowns this frame uses, so that pass and the
                // clearing after it skip the rest.
                for (const auto& e : frameRows[i])
                {
                    if (!isTouched[(size_t) e.index])
                    {
                        isTouched[(size_t) e.index] = 1;
                        touched.push_back (e.index);
                    }
                    meanRow (e.index) += wi * e.value;
                    dataWeight[(size_t) e.index] += std::abs (e.value);
                    rhs (e.index) += wi * e.value * residuals[i];
                    for (const auto& f : frameRows[i])
                        normal (e.index, f.index) += wi * e.value * f.value;
                }
                weightSum += wi;
                meanResidual += wi * residuals[i];
                for (int s = 0; s < sharing; ++s)
                    anchorRows[(size_t) shares[s].first] += wi * shares[s].second;
            }
            meanResidual /= weightSum;
            for (const int i : touched)
            {
                // A weighted sum of products about the mean equals the plain sum less the total
                // weight times the two means. meanRow still holds the weighted sum, so only one of
                // the two factors is divided.
                const double mi = meanRow (i) / weightSum;
                rhs (i) -= weightSum * mi * meanResidual;
                for (const int j : touched)
                    normal (i, j) -= mi * meanRow (j);
            }
            rows += weightSum;
        }
        for (const int i : touched)
        {
            // The scratch row must be all zero before the next frame, or that frame's mean would
            // include this one's.
            meanRow (i) = 0.0;
            isTouched[(size_t) i] = 0;
        }
        touched.clear();

        for (int band = 0; band < numNoiseBands; ++band)
        {
            const float a = rec.noiseDb[(size_t) band], b = syn.noiseDb[(size_t) band];
            if (a <= presentAboveDb || b <= presentAboveDb)
                continue;
            ++noiseCount[(size_t) band];
            for (int s = 0; s < sharing; ++s)
            {
                const int as = shares[s].first;
                // No frame mean is taken out here, so a noise band's own level counts, not only
                // the shape across the bands.
                noiseRhs[(size_t) (as * numNoiseBands + band)] += shares[s].second * ((double) a - (double) b);
                for (int t = 0; t < sharing; ++t)
                    noiseNormal[(size_t) ((as * numAnchors + shares[t].first) * numNoiseBands + band)] +=
                        shares[s].second * shares[t].second;
            }
        }
    }

    if (rows > 0.0)
    {
        // Dividing by the total weight makes the data an average, so the fixed prior strengths
        // mean the same for a short take as for a long one.
        normal /= rows;
        rhs /= rows;
        std::vector<bool> active ((size_t) numUnknowns, false);
        // A value any anchor hears is solved at every anchor: where one hears it little, its neighbours'
        // values carry it across the pitch.
        for (int u = 0; u < perAnchor; ++u)
        {
            // The slope's coefficients shrink with the dynamics, so a quiet take would seem not to
            // hear them. Each slope value is judged by the envelope value at the same breakpoint
            // instead.
            const int heardAs = u >= slopeAt && u < lowAt ? u - slopeAt : u;
            double heard = 0.0;
            for (int a = 0; a < numAnchors; ++a)
                heard += dataWeight[(size_t) (a * perAnchor + heardAs)];
            for (int a = 0; a < numAnchors; ++a)
                active[(size_t) (a * perAnchor + u)] = heard >= settings.minDataWeight;
        }
        active[(size_t) onsetAt] = dataWeight[(size_t) onsetAt] >= settings.minDataWeight;
        // Kept before the priors go in, so that they can be told apart from the data when the
        // right-hand side is corrected below.
        const Eigen::MatrixXd dataOnly = normal;
        for (int a = 0; a < numAnchors; ++a)
        {
            const int base = a * perAnchor;
            // Smoothing is scaled by the anchor's share of the data, so it weighs about the same
            // against the data at busy and rarely played anchors. The 5 % floor keeps some
            // smoothing where an anchor has almost none.
            const double heardShare = std::max (0.05, anchorRows[(size_t) a] / rows);
            addSmoothness (normal, base + envelopeAt, numBreakpoints, active, settings.smoothness * heardShare);
            addSmoothness (normal, base + slopeAt, numBreakpoints, active, settings.smoothness * heardShare);
            addSmoothness (normal, base + oddEvenAt + firstOddEvenHarmonic, numHarmonics - firstOddEvenHarmonic, active,
                           oddEvenSmoothness * heardShare);
            // A constant added over the whole block costs the square of the low offsets' sum. It
            // holds back their common level, which the envelope can make too, and leaves their
            // differences free.
            normal.block (base + lowAt, base + lowAt, numLowHarmonics, numLowHarmonics).array() += sharedLowLevelWeight * heardShare;
        }
        addAcrossPitch (normal, anchors, perAnchor, perAnchor, acrossPitchWeight);
        for (int u = 0; u < onsetAt; ++u)
            normal (u, u) += settings.ridge;
        normal (onsetAt, onsetAt) += onsetRidge;
        // The priors hold the whole tone, not the step, as the single tone's do.
        Eigen::VectorXd now = Eigen::VectorXd::Zero (numUnknowns);
        for (int a = 0; a < numAnchors; ++a)
        {
            const auto& anchor = anchors[(size_t) a];
            const int base = a * perAnchor;
            for (int u = 0; u < numBreakpoints; ++u)
            {
                now (base + envelopeAt + u) = anchor.envelopeOffsetDb[(size_t) u];
                now (base + slopeAt + u) = anchor.dynamicsSlopeOffsetDb[(size_t) u];
            }
            for (int u = 0; u < numLowHarmonics; ++u)
                now (base + lowAt + u) = anchor.lowHarmonicOffsetDb[(size_t) u];
            for (int u = 0; u < numHarmonics; ++u)
                now (base + oddEvenAt + u) = anchor.oddEvenDb[(size_t) u];
            // The roll-off and the onset scale are counted from their defaults, so the priors draw
            // them back to the instrument's own values and not to zero.
            now (base + rollOffAt) = anchor.topRollOffDbPerOctave - ToneProfile::defaultTopRollOffDbPerOctave;
        }
        now (onsetAt) = current.onsetBrightnessScale - 1.0f;
        // With priors P pulling (now + x) toward zero, the equations become (data + P) x = rhs - P
        // now. For one value standing at 3 dB, with data and prior both of strength 1 and data
        // asking for no change, x is -1.5.
        rhs -= (normal - dataOnly) * now;
        const auto x = solveActive (normal, rhs, active);
        const double maxStep = settings.maxStepDb;
        for (int a = 0; a < numAnchors; ++a)
        {
            auto& anchor = step.anchors[(size_t) a];
            const int base = a * perAnchor;
            for (int u = 0; u < numBreakpoints; ++u)
            {
                // Each value is limited by itself, so a large step loses some of the solved shape;
                // the next round measures again from where it lands.
                anchor.envelopeOffsetDb[(size_t) u] = (float) limited (x (base + envelopeAt + u), maxStep);
                anchor.dynamicsSlopeOffsetDb[(size_t) u] = (float) limited (x (base + slopeAt + u), maxStep);
            }
            for (int u = 0; u < numLowHarmonics; ++u)
                anchor.lowHarmonicOffsetDb[(size_t) u] = (float) limited (x (base + lowAt + u), maxStep);
            for (int u = 0; u < numHarmonics; ++u)
                anchor.oddEvenDb[(size_t) u] = (float) limited (x (base + oddEvenAt + u), maxStep);
            anchor.topRollOffDbPerOctave = (float) limited (x (base + rollOffAt), 2.0 * maxStep);
        }
        // The onset scale is a factor, not a level in decibels, so it has a limit of its own: at
        // most 1 either way in a step.
        step.onsetBrightnessScale = (float) std::clamp (x (onsetAt), -1.0, 1.0);
    }

    // Noise: each band's difference shared out among the anchors, smooth across bands and pitch.
    int noiseFrames = 0;
    // One divisor for all bands, the count of the band heard most. A band heard in fewer frames
    // thus has less data against the same priors and moves less.
    for (const int count : noiseCount)
        noiseFrames = std::max (noiseFrames, count);
    if (noiseFrames > 0)
    {
        const int n = numAnchors * numNoiseBands;
        Eigen::MatrixXd bandNormal = Eigen::MatrixXd::Zero (n, n);
        Eigen::VectorXd bandRhs = Eigen::VectorXd::Zero (n);
        std::vector<bool> active ((size_t) n, false);
        for (int a = 0; a < numAnchors; ++a)
            for (int band = 0; band < numNoiseBands; ++band)
            {
                const int i = a * numNoiseBands + band;
                // The count is taken over all the anchors, so a band heard often enough anywhere
                // is solved at every one, with the smoothing across pitch carrying it to those
                // that did not hear it.
                active[(size_t) i] = noiseCount[(size_t) band] >= settings.minNoiseFrames;
                bandRhs (i) = noiseRhs[(size_t) i] / noiseFrames;
                for (int b = 0; b < numAnchors; ++b)
                    bandNormal (i, b * numNoiseBands + band) =
                        noiseNormal[(size_t) ((a * numAnchors + b) * numNoiseBands + band)] / noiseFrames;
                // Here the priors act on the step and not on the whole tone: the right-hand side
                // is not corrected for the offsets already in place.
                bandNormal (i, i) += settings.ridge;
            }
        for (int a = 0; a < numAnchors; ++a)
            addSmoothness (bandNormal, a * numNoiseBands, numNoiseBands, active, settings.smoothness);
        addAcrossPitch (bandNormal, anchors, numNoiseBands, numNoiseBands, acrossPitchWeight);
        const auto x = solveActive (bandNormal, bandRhs, active);
        for (int a = 0; a < numAnchors; ++a)
            for (int band = 0; band < numNoiseBands; ++band)
                step.anchors[(size_t) a].noiseOffsetDb[(size_t) band] =
                    (float) limited (x (a * numNoiseBands + band), settings.maxStepDb);
    }
    return step;
}

// Fills in the two parts of a step that are read from whole notes and not from frames. Call it
// after solve, which starts a new step with no wander change. Each note of the take is matched to
// the render's note that overlaps it most, and the readings are compared as ratios.
void RegisterToneSolver::addWanderAndAttack (ToneProfile& step, const analysis::RecordingAnalysis& recording,
                                             const analysis::RecordingAnalysis& synth, const ToneProfile& current)
{
    const auto& anchors = current.anchors;
    std::vector<double> wanderWeight (anchors.size(), 0.0), wanderLog (anchors.size(), 0.0);
    std::vector<double> attackLogs;
    for (const auto& r : recording.notes)
    {
        if (r.trillSemitones != 0)
            continue;
        // The render's note that overlaps this one most.
        const analysis::AnalysedNote* played = nullptr;
        double most = 0.0;
        for (const auto& s : synth.notes)
        {
            const double overlap = std::min (r.endSeconds, s.endSeconds) - std::max (r.startSeconds, s.startSeconds);
            if (overlap > most)
            {
                most = overlap;
                played = &s;
            }
        }
        // The match must cover at least half of the take's note: a note of 1 s needs 0.5 s in
        // common, or it is left out.
        if (played == nullptr || most < 0.5 * (r.endSeconds - r.startSeconds))
            continue;
        if (!anchors.empty())
        {
            const auto taken = steadyWanderDb (r), rendered = steadyWanderDb (*played);
            // Both wanders must be above 0.01 dB, or the ratio would say little and its logarithm
            // could run away.
            if (taken && rendered && *taken > 0.01 && *rendered > 0.01)
            {
                const auto share = shareAt (anchors, noteOfAnalysed (r, recording.a4Hz));
                // Logarithms let ratios average evenly: one note at twice the render's wander and
                // one at half of it cancel out. The result is split between anchors by the same
                // shares as the tone.
                const double ratio = std::log (*taken / *rendered);
                wanderWeight[(size_t) share.below] += 1.0 - share.above;
                wanderLog[(size_t) share.below] += (1.0 - share.above) * ratio;
                if (share.above > 0.0f)
                {
                    wanderWeight[(size_t) share.below + 1] += share.above;
                    wanderLog[(size_t) share.below + 1] += share.above * ratio;
                }
            }
        }
        // An attack is compared only where both notes start fresh and take longer than 5 ms to
        // rise, so that the ratio is of two real readings.
        if (!r.legato && !played->legato && r.attackSeconds > 0.005f && played->attackSeconds > 0.005f)
            attackLogs.push_back (std::log ((double) r.attackSeconds / (double) played->attackSeconds));
    }
    for (size_t a = 0; a < anchors.size() && a < step.anchors.size(); ++a)
    {
        // An anchor needs the weight of two whole notes before its wander moves; until then its
        // step stays as it came in.
        if (wanderWeight[a] < 2.0)
            continue;
        const float now = anchors[a].levelWanderDb;
        // Only ever lowered: a take's level moves with its player's swells and vibrato, which a deeper
        // random wander does not make, and it breaks notes in two where it dips.
        const float next = std::clamp ((float) (now * std::exp (wanderDamping * wanderLog[a] / wanderWeight[a])),
                                       lowestWanderDb, std::max (now, ToneProfile::defaultLevelWanderDb));
        // Stored as a difference because addStep adds it. If the take wanders a quarter as much as
        // the render, half damping gives a factor of 0.5: a wander of 0.4 dB becomes 0.2 and the
        // step is -0.2.
        step.anchors[a].levelWanderDb = next - now;
    }
    // A factor of 1 is no change, since addStep multiplies by it. It stands unless at least three
    // attacks could be compared.
    step.attackTimeScale = 1.0f;
    if (attackLogs.size() >= 3)
    {
        std::nth_element (attackLogs.begin(), attackLogs.begin() + (long) attackLogs.size() / 2, attackLogs.end());
        // The median ratio, so a single odd attack does not decide it. A take twice as slow gives
        // 2 to the power 0.7, about 1.62 times the present scale.
        const double factor = std::exp (attackDamping * attackLogs[attackLogs.size() / 2]);
        const float next = std::clamp ((float) (current.attackTimeScale * factor), lowestAttackScale, highestAttackScale);
        // Divided by the present scale after limiting, so that multiplying it back in lands on the
        // limited value.
        step.attackTimeScale = next / current.attackTimeScale;
    }
}
} // namespace fit

namespace fit
{
// Adds a step to the profile in place and holds every anchor value in its range. Anchors are
// matched by index and their pitches are left alone, so the step must have been made for this
// profile's anchors.
void RegisterToneSolver::addStep (ToneProfile& profile, const ToneProfile& step)
{
    ToneFitSolver::addOffsets (profile, step);
    const auto add = [] (auto& to, const auto& from)
    {
        for (size_t i = 0; i < to.size(); ++i)
            to[i] = std::clamp (to[i] + from[i], -ToneProfile::maxOffsetDb, ToneProfile::maxOffsetDb);
    };
    for (size_t a = 0; a < profile.anchors.size() && a < step.anchors.size(); ++a)
    {
        auto& anchor = profile.anchors[a];
        const auto& by = step.anchors[a];
        add (anchor.envelopeOffsetDb, by.envelopeOffsetDb);
        add (anchor.dynamicsSlopeOffsetDb, by.dynamicsSlopeOffsetDb);
        add (anchor.lowHarmonicOffsetDb, by.lowHarmonicOffsetDb);
        add (anchor.noiseOffsetDb, by.noiseOffsetDb);
        add (anchor.oddEvenDb, by.oddEvenDb);
        anchor.topRollOffDbPerOctave = std::clamp (anchor.topRollOffDbPerOctave + by.topRollOffDbPerOctave, 0.0f,
                                                   ToneProfile::maxTopRollOffDbPerOctave);
        anchor.levelWanderDb = std::clamp (anchor.levelWanderDb + by.levelWanderDb, 0.0f, ToneProfile::maxLevelWanderDb);
    }
    profile.onsetBrightnessScale = std::clamp (profile.onsetBrightnessScale + step.onsetBrightnessScale, 0.0f,
                                               ToneProfile::maxOnsetBrightnessScale);
    // Time scales combine by multiplying, unlike the additions above, which is why a step's
    // neutral value is 1 here and 0 elsewhere.
    profile.attackTimeScale = std::clamp (profile.attackTimeScale * step.attackTimeScale, ToneProfile::minTimeScale,
                                          ToneProfile::maxTimeScale);
}

// A part of a step, for trying a smaller move in the same direction. A share of 0 changes nothing
// when added and a share of 1 is the whole step.
ToneProfile RegisterToneSolver::scaledStep (const ToneProfile& step, float share)
{
    auto scaled = step;
    const auto scale = [share] (auto& values)
    {
        for (auto& v : values)
            v *= share;
    };
    scale (scaled.envelopeOffsetDb);
    scale (scaled.dynamicsSlopeOffsetDb);
    scale (scaled.lowHarmonicOffsetDb);
    scale (scaled.noiseOffsetDb);
    for (auto& anchor : scaled.anchors)
    {
        scale (anchor.envelopeOffsetDb);
        scale (anchor.dynamicsSlopeOffsetDb);
        scale (anchor.lowHarmonicOffsetDb);
        scale (anchor.noiseOffsetDb);
        scale (anchor.oddEvenDb);
        anchor.topRollOffDbPerOctave *= share;
        anchor.levelWanderDb *= share;
    }
    scaled.onsetBrightnessScale *= share;
    // A factor is shared out by a power: half of a step of 1.44 is 1.2, and applying that twice
    // gives the whole again.
    scaled.attackTimeScale = std::pow (step.attackTimeScale, share);
    return scaled;
}

// Moves a whole tone toward the instrument's own: a share of 1 leaves it as it is, and 0 removes
// every offset. It differs from scaledStep in values whose neutral point is not zero, which here
// are eased to their defaults.
ToneProfile RegisterToneSolver::towardOwn (const ToneProfile& tone, float share)
{
    auto part = tone;
    const auto scale = [share] (auto& values)
    {
        for (auto& v : values)
            v *= share;
    };
    scale (part.envelopeOffsetDb);
    scale (part.dynamicsSlopeOffsetDb);
    scale (part.lowHarmonicOffsetDb);
    scale (part.noiseOffsetDb);
    // The distance from the own value is scaled, not the value: an onset scale of 1.6 at a share
    // of 0.5 becomes 1.3, where plain scaling would give 0.8.
    const auto eased = [share] (float value, float own) { return own + share * (value - own); };
    for (auto& anchor : part.anchors)
    {
        scale (anchor.envelopeOffsetDb);
        scale (anchor.dynamicsSlopeOffsetDb);
        scale (anchor.lowHarmonicOffsetDb);
        scale (anchor.noiseOffsetDb);
        scale (anchor.oddEvenDb);
        anchor.topRollOffDbPerOctave = eased (anchor.topRollOffDbPerOctave, ToneProfile::defaultTopRollOffDbPerOctave);
        anchor.levelWanderDb = eased (anchor.levelWanderDb, ToneProfile::defaultLevelWanderDb);
    }
    part.onsetBrightnessScale = eased (part.onsetBrightnessScale, 1.0f);
    part.attackTimeScale = std::pow (part.attackTimeScale, share);
    return part;
}
} // namespace fit
