#include "analysis/BreathEstimator.h"

#include "analysis/HarmonicAnalyser.h"
#include "voice/ArticulationSettings.h"
#include "voice/ReedBoreVoice.h"
#include "voice/VoiceKernels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace analysis
{
namespace
{
// The voice's level line and tone: its level is levelOffsetDb + 20 dB per unit of breath, its
// dynamics that level held within -38 .. -11 dB and mapped onto -1.4 .. 1.3, its harmonic sum's RMS that
// level less outputRefDb, with a 2 dB formant bump 0.8 octaves wide at VoiceKernels::formantHz.
constexpr float voiceLevelOffsetDb = -39.0f;
constexpr float voiceLevelPerBreathDb = 20.0f;
constexpr float voiceOutputRefDb = 8.0f;
constexpr float voiceFormantDb = 2.0f;
constexpr float voiceFormantOctaves = 0.8f;
constexpr float voiceNyquistShare = 0.45f;

// A match plays the take at the recording's rate, held within these.
constexpr double lowestRenderRate = 44100.0, highestRenderRate = 96000.0;

constexpr float breathStep = 0.01f;
constexpr int breathSteps =
    (int) ((BreathEstimator::highestBreath - BreathEstimator::lowestBreath) / breathStep + 1.5f);

// Frames are read in blocks of up to this many (80 ms): short enough that a swell or an attack changes
// little within one, long enough to average the frame-to-frame scatter of the readings.
constexpr int framesPerBlock = 8;
constexpr double readableBelowLoudestDb = 6.0;

// How far the voice's partials wander (dB, one standard deviation at its default wander of 0.35): slowly
// over a quarter second, which a block does not average out, and quickly over 30 ms, which it partly does.
// A harmonic counts by how steady it is: the fundamental and the second most, the upper ones little.
constexpr std::array<float, 8> voiceSlowWanderDb{0.5f, 1.0f, 3.8f, 5.0f, 5.8f, 6.9f, 6.9f, 6.9f};
constexpr std::array<float, 8> voiceFastWanderDb{0.2f, 0.5f, 1.2f, 1.5f, 2.0f, 2.5f, 2.5f, 2.5f};
constexpr float voiceWanderScale = 0.35f;
constexpr float readingScatterDb = 0.2f; // the analysis's own, on a harmonic clear of the noise

float harmonicWeight (int harmonic)
{
    const auto row = (size_t) std::min (harmonic, (int) voiceSlowWanderDb.size()) - 1;
    const float slow = voiceWanderScale * voiceSlowWanderDb[row];
    const float fast = voiceWanderScale * voiceFastWanderDb[row];
    return 1.0f / (slow * slow + fast * fast / 3.0f + readingScatterDb * readingScatterDb);
}

float smoothstep (float x)
{
    return (3.0f - 2.0f * x) * (x * x);
}

// The voice's onset brightness `secondsIntoTone` after a fresh attack.
float onsetBrightnessAt (double secondsIntoTone)
{
    const ArticulationSettings settings;
    const auto x = (float) ((secondsIntoTone - 0.001 * settings.onsetBrightDelayMs) /
                            std::max (0.001 * settings.onsetBrightMs, 0.05));
    return 1.0f - smoothstep (std::clamp (x, 0.0f, 1.0f));
}

float dynamicsOf (float breath)
{
    const float levelDb = breath * voiceLevelPerBreathDb + voiceLevelOffsetDb;
    return (std::clamp (levelDb, -38.0f, -11.0f) + 24.0f) / 10.0f;
}

float registerOf (float f0Hz)
{
    return std::clamp (std::log2 (f0Hz) - std::log2 (350.0f), -0.5f, 0.5f);
}

// The tone's levels before the level is laid on: the envelope with its corrections and the formant.
std::array<float, numHarmonics> toneShapeDb (float f0Hz, float dynamics, float onsetBrightness)
{
    std::array<float, numHarmonics> shape{};
    const float position = registerOf (f0Hz);
    const float formant = std::log2 (VoiceKernels::formantHz);
    for (int h = 1; h <= numHarmonics; ++h)
    {
        const float hz = (float) h * f0Hz;
        const float q = (std::log2 (hz) - formant) / voiceFormantOctaves;
        shape[(size_t) h - 1] = ReedBoreVoice::harmonicLevelDb (hz, h, dynamics, onsetBrightness, position) +
                                voiceFormantDb * std::exp (-0.5f * q * q);
    }
    return shape;
}

// Lays the level of `breath` on a tone shape: the harmonics under the limit share the voice's power.
std::array<float, numHarmonics> levelled (const std::array<float, numHarmonics>& shape, float f0Hz, float breath,
                                          double sampleRate)
{
    const auto limit = (float) (voiceNyquistShare * sampleRate);
    double power = 0.0;
    for (int h = 0; h < numHarmonics; ++h)
        if ((float) (h + 1) * f0Hz < limit)
            power += std::pow (10.0, (double) shape[(size_t) h] / 10.0);
    // A sum of harmonics with RMS v has amplitudes whose squares add to 2 v^2.
    const double voiceDb = breath * voiceLevelPerBreathDb + voiceLevelOffsetDb - voiceOutputRefDb;
    const double offset = voiceDb + 10.0 * std::log10 (2.0) - 10.0 * std::log10 (std::max (power, 1e-30));
    std::array<float, numHarmonics> levels{};
    for (int h = 0; h < numHarmonics; ++h)
        levels[(size_t) h] =
            (float) (h + 1) * f0Hz < limit ? (float) (shape[(size_t) h] + offset) : BreathEstimator::absentDb;
    return levels;
}

// A few consecutive frames of one note, averaged: what the take holds and how much each harmonic counts.
struct Block
{
    int note = -1;
    float f0Hz = 0.0f;
    // The onset brightness if the note was attacked afresh, and if it carries on the tone of the attack
    // before it (a legato note, or one heard so); a note heard detached has only the first.
    std::array<float, 2> onsetBrightness{};
    int hypotheses = 1;
    double levelDb = 0.0; // the frames' mean RMS level
    bool held = false;    // past the note's attack
    std::array<float, numHarmonics> harmonicDb{}, weight{};

    // Per onset and breath on the grid, the sums that make the squared error a quadratic in the take's
    // gain g: sum w (r - m - g)^2 = squares - 2 g residuals + g^2 weights.
    std::array<std::vector<double>, 2> squares, residuals;
    double weights = 0.0;

    double error (size_t breathIndex, double gainDb) const
    {
        double best = std::numeric_limits<double>::max();
        for (int o = 0; o < hypotheses; ++o)
            best = std::min (best, squares[(size_t) o][breathIndex] - 2.0 * gainDb * residuals[(size_t) o][breathIndex] +
                                       gainDb * gainDb * weights);
        return best;
    }
    size_t bestBreath (double gainDb) const
    {
        size_t best = 0;
        for (size_t b = 1; b < (size_t) breathSteps; ++b)
            if (error (b, gainDb) < error (best, gainDb))
                best = b;
        return best;
    }
};

float breathAt (size_t index)
{
    return BreathEstimator::lowestBreath + breathStep * (float) index;
}

// The breath of a block at its best, refined between grid points by a parabola through the errors.
float refinedBreath (const Block& block, double gainDb)
{
    const size_t best = block.bestBreath (gainDb);
    if (best == 0 || best + 1 >= (size_t) breathSteps)
        return breathAt (best);
    const double a = block.error (best - 1, gainDb), b = block.error (best, gainDb), c = block.error (best + 1, gainDb);
    const double curvature = a - 2.0 * b + c;
    const double shift = curvature > 0.0 ? std::clamp (0.5 * (a - c) / curvature, -0.5, 0.5) : 0.0;
    return breathAt (best) + (float) shift * breathStep;
}

double totalError (const std::vector<Block>& blocks, double gainDb)
{
    double sum = 0.0;
    for (const auto& block : blocks)
        sum += block.error (block.bestBreath (gainDb), gainDb);
    return sum;
}

float median (std::vector<float> values)
{
    std::nth_element (values.begin(), values.begin() + (std::ptrdiff_t) (values.size() / 2), values.end());
    return values[values.size() / 2];
}

std::vector<Block> blocksOf (const RecordingAnalysis& analysis)
{
    std::vector<Block> blocks;
    std::vector<std::vector<const HarmonicFrame*>> ofNote (analysis.notes.size());
    // A note too brief for the regular frames is read from its one brief frame.
    for (const auto* source : {&analysis.frames, &analysis.briefNoteFrames})
        for (const auto& frame : *source)
            if (frame.noteIndex >= 0 && (size_t) frame.noteIndex < ofNote.size() && frame.f0Hz > 0.0f)
                ofNote[(size_t) frame.noteIndex].push_back (&frame);

    double carriedStart = 0.0;
    for (size_t n = 0; n < analysis.notes.size(); ++n)
    {
        const auto& note = analysis.notes[n];
        // A legato note carries on the tone of the attack before it; a note heard legato may yet have
        // been attacked again, and the tone that fits better says which.
        const bool carried = note.legato && n > 0;
        if (!carried)
            carriedStart = note.startSeconds;
        const auto& frames = ofNote[n];
        // The envelope is full a quarter again past its 10-90 % rise.
        const double settled = note.startSeconds + 1.25 * std::max (0.0f, note.attackSeconds);
        for (size_t first = 0; first < frames.size();)
        {
            size_t end = first + 1;
            while (end < frames.size() && end - first < (size_t) framesPerBlock &&
                   frames[end]->seconds - frames[end - 1]->seconds < 1.5 * hopSeconds)
                ++end;
            Block block;
            block.note = (int) n;
            std::array<int, numHarmonics> present{}, clear{};
            std::array<double, numHarmonics> sum{};
            double f0 = 0.0, level = 0.0;
            std::array<double, 2> brightness{};
            bool held = true;
            for (size_t i = first; i < end; ++i)
            {
                const auto& frame = *frames[i];
                f0 += frame.f0Hz;
                brightness[0] += onsetBrightnessAt (frame.seconds - note.startSeconds);
                brightness[1] += onsetBrightnessAt (frame.seconds - carriedStart);
                level += frame.levelDb;
                const double halfWindow =
                    0.5 * HarmonicAnalyser::windowSamples (analysis.sampleRate, frame.f0Hz) / analysis.sampleRate;
                held = held && frame.seconds - halfWindow >= settled;
                const auto clearOfNoise =
                    HarmonicAnalyser::clearOfNoise (frame, analysis.sampleRate, BreathEstimator::clearOfNoiseDb);
                for (size_t h = 0; h < (size_t) numHarmonics; ++h)
                    if (frame.harmonicDb[h] > HarmonicAnalyser::absentDb)
                    {
                        ++present[h];
                        sum[h] += frame.harmonicDb[h];
                        clear[h] += clearOfNoise[h] ? 1 : 0;
                    }
            }
            const auto count = (double) (end - first);
            block.f0Hz = (float) (f0 / count);
            block.hypotheses = carried ? 2 : 1;
            for (size_t o = 0; o < 2; ++o)
                block.onsetBrightness[o] = (float) (brightness[o] / count);
            block.levelDb = level / count;
            block.held = held;
            for (size_t h = 0; h < (size_t) numHarmonics; ++h)
                if (present[h] == (int) (end - first) && 2 * clear[h] > (int) (end - first))
                {
                    block.harmonicDb[h] = (float) (sum[h] / present[h]);
                    block.weight[h] = harmonicWeight ((int) h + 1);
                }
            blocks.push_back (std::move (block));
            first = end;
        }
    }
    // Deep in an attack or a release the breath noise and its burst stand close to the harmonics and the
    // tone no longer darkens with the level: only the blocks near their note's fullest level are read.
    std::vector<double> loudest (analysis.notes.size(), -1000.0);
    for (const auto& block : blocks)
        loudest[(size_t) block.note] = std::max (loudest[(size_t) block.note], block.levelDb);
    std::erase_if (blocks, [&] (const Block& block)
                   { return block.levelDb < loudest[(size_t) block.note] - readableBelowLoudestDb; });
    return blocks;
}
} // namespace

std::array<float, numHarmonics> BreathEstimator::heldHarmonicsDb (float f0Hz, float breath, float onsetBrightness,
                                                                  double sampleRate)
{
    return levelled (toneShapeDb (f0Hz, dynamicsOf (breath), onsetBrightness), f0Hz, breath, sampleRate);
}

BreathEstimator::Estimate BreathEstimator::estimate (const RecordingAnalysis& analysis)
{
    Estimate result;
    result.breath.assign (analysis.notes.size(), -1.0f);
    if (analysis.sampleRate <= 0.0)
        return result;
    const double renderRate = std::clamp (analysis.sampleRate, lowestRenderRate, highestRenderRate);

    auto blocks = blocksOf (analysis);
    std::erase_if (blocks,
                   [] (const Block& block)
                   { return std::all_of (block.weight.begin(), block.weight.end(), [] (float w) { return w == 0.0f; }); });
    if (blocks.empty())
        return result;

    // The voice's tone at every breath on the grid, for each block. The onset brightness adds the same
    // dB to a harmonic at any breath, so each note's tone is worked out once without it and once with it.
    int shapedNote = -1;
    std::vector<std::array<float, numHarmonics>> plain (breathSteps), brightening (breathSteps);
    double lowestGain = std::numeric_limits<double>::max(), highestGain = std::numeric_limits<double>::lowest();
    for (auto& block : blocks)
    {
        if (block.note != shapedNote)
        {
            shapedNote = block.note;
            for (int b = 0; b < breathSteps; ++b)
            {
                const float dynamics = dynamicsOf (breathAt ((size_t) b));
                plain[(size_t) b] = toneShapeDb (block.f0Hz, dynamics, 0.0f);
                const auto bright = toneShapeDb (block.f0Hz, dynamics, 1.0f);
                for (size_t h = 0; h < (size_t) numHarmonics; ++h)
                    brightening[(size_t) b][h] = bright[h] - plain[(size_t) b][h];
            }
        }
        // Harmonics the voice would not play at this rate take no part.
        const auto limit = voiceNyquistShare * renderRate;
        block.weights = 0.0;
        for (size_t h = 0; h < (size_t) numHarmonics; ++h)
        {
            if ((double) (h + 1) * block.f0Hz >= limit)
                block.weight[h] = 0.0f;
            block.weights += block.weight[h];
        }
        for (int o = 0; o < block.hypotheses; ++o)
        {
            auto& squares = block.squares[(size_t) o];
            auto& residuals = block.residuals[(size_t) o];
            squares.assign ((size_t) breathSteps, 0.0);
            residuals.assign ((size_t) breathSteps, 0.0);
            for (int b = 0; b < breathSteps; ++b)
            {
                auto shape = plain[(size_t) b];
                for (size_t h = 0; h < shape.size(); ++h)
                    shape[h] += block.onsetBrightness[(size_t) o] * brightening[(size_t) b][h];
                const auto model = levelled (shape, block.f0Hz, breathAt ((size_t) b), renderRate);
                for (size_t h = 0; h < (size_t) numHarmonics; ++h)
                    if (block.weight[h] > 0.0f)
                    {
                        const double r = (double) block.harmonicDb[h] - model[h];
                        squares[(size_t) b] += block.weight[h] * r * r;
                        residuals[(size_t) b] += block.weight[h] * r;
                    }
            }
            if (block.weights > 0.0)
                for (const size_t b : {(size_t) 0, (size_t) breathSteps - 1})
                {
                    lowestGain = std::min (lowestGain, residuals[b] / block.weights);
                    highestGain = std::max (highestGain, residuals[b] / block.weights);
                }
        }
    }
    std::erase_if (blocks, [] (const Block& block) { return block.weights <= 0.0; });
    if (blocks.empty() || !(lowestGain <= highestGain))
        return result;

    // The take's gain: every gain a block could ask for, in half decibels, then the best one's
    // neighbourhood in hundredths.
    double bestGain = lowestGain, bestError = std::numeric_limits<double>::max();
    const auto tryGain = [&] (double gainDb)
    {
        if (const double error = totalError (blocks, gainDb); error < bestError)
        {
            bestError = error;
            bestGain = gainDb;
        }
    };
    for (double g = lowestGain; g <= highestGain + 0.5; g += 0.5)
        tryGain (g);
    const double coarse = bestGain;
    for (double g = coarse - 0.5; g <= coarse + 0.5; g += 0.01)
        tryGain (g);
    result.takeGainDb = (float) bestGain;

    // Each note's breath: the median of its blocks past the attack, or of all its blocks when the attack
    // takes the whole note.
    // An attack or a swell lowers level and breath alike, so every block tells where no breath lies.
    std::vector<std::vector<float>> heldBreaths (analysis.notes.size()), anyBreaths (analysis.notes.size());
    std::vector<float> levelsAtNoBreath;
    for (const auto& block : blocks)
    {
        const float breath = refinedBreath (block, bestGain);
        levelsAtNoBreath.push_back ((float) block.levelDb - voiceLevelPerBreathDb * breath);
        anyBreaths[(size_t) block.note].push_back (breath);
        if (block.held)
            heldBreaths[(size_t) block.note].push_back (breath);
    }
    for (size_t n = 0; n < analysis.notes.size(); ++n)
    {
        const auto& breaths = heldBreaths[n].empty() ? anyBreaths[n] : heldBreaths[n];
        if (!breaths.empty())
            result.breath[n] = median (breaths);
    }
    result.levelAtNoBreathDb = median (levelsAtNoBreath);
    result.found = true;
    return result;
}
} // namespace analysis
