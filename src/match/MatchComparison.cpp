/*
 * Measures how far a synth's rendering of a take lies from the recording it imitates, working on
 * two finished analyses. Frames of the two sides are matched by their rounded place in time, and
 * the differences are gathered in accumulators that are averaged at the end. The take's median
 * level difference comes first, because the accumulators take it off the synth as each frame is
 * added. One set of sums runs per recorded note and another over the whole take, fed with the same
 * frame pairs. The tone distance can also be had alone, through the same accumulator.
 */
#include "match/MatchComparison.h"

#include "analysis/HarmonicAnalyser.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

namespace match
{
namespace
{
using analysis::HarmonicFrame;
using analysis::PitchFrame;
using analysis::RecordingAnalysis;

// Both analyses step every hopSeconds from the start of the same span, so a frame's place in time is
// its index in either.
long long frameIndex (double seconds)
{
    // Rounded, not truncated, so that a time a hair under its step still finds its partner: 2.9999
    // hops gives 3, as 3.0001 does.
    return std::llround (seconds / analysis::hopSeconds);
}

// The map points into the vector it is given, so that vector must outlive it and stay unchanged.
// If two frames round to one index, emplace keeps the first.
template <typename Frame> std::map<long long, const Frame*> byIndex (const std::vector<Frame>& frames)
{
    std::map<long long, const Frame*> index;
    for (const auto& frame : frames)
        index.emplace (frameIndex (frame.seconds), &frame);
    return index;
}

// Takes a copy, so sorting leaves the caller's order alone. Of four values, a share of 0.5 gives
// rank 2, the lower of the middle two; of ten, 0.95 gives 9.5, raised to rank 10. The rank is held
// between 1 and the count, and an empty list gives nothing.
std::optional<double> percentile (std::vector<double> values, double share)
{
    if (values.empty())
        return std::nullopt;
    std::sort (values.begin(), values.end());
    // Nearest rank: the smallest value with at least `share` of them at or below it.
    const auto rank = (size_t) std::max (1.0, std::ceil (share * (double) values.size()));
    return values[std::min (rank, values.size()) - 1];
}

std::vector<double> absolute (std::vector<double> values)
{
    for (auto& v : values)
        v = std::abs (v);
    return values;
}

std::optional<double> mean (const std::vector<double>& values)
{
    if (values.empty())
        return std::nullopt;
    return std::accumulate (values.begin(), values.end(), 0.0) / (double) values.size();
}

// The mean distance from `around`, not from the values' own mean: callers pass the take's level
// offset to leave out a constant gain, or 0 for plain magnitudes.
std::optional<double> meanAbsolute (const std::vector<double>& values, double around)
{
    if (values.empty())
        return std::nullopt;
    double sum = 0.0;
    for (const double v : values)
        sum += std::abs (v - around);
    return sum / (double) values.size();
}

// Decibels to linear amplitude: 20 dB is a factor of 10 here, but a factor of 100 in the power
// below.
double amplitude (float db)
{
    return std::pow (10.0, (double) db / 20.0);
}

double power (float db)
{
    return std::pow (10.0, (double) db / 10.0);
}

// The listener's tone distance summed frame by frame: each frame's figures, overall and per group,
// added up to be averaged over the frames.
struct ToneSums
{
    double distanceSum = 0.0;
    int frames = 0;
    std::array<double, ToneDistance::numGroups> groupSum{};
    std::array<int, ToneDistance::numGroups> groupFrames{};

    void add (const HarmonicFrame& recording, const HarmonicFrame& synth, double sampleRate)
    {
        // The recording alone decides which harmonics count, so one that the synth lacks stays in
        // and is charged as missing.
        const auto clear = MatchComparison::clearOfNoise (recording, sampleRate);
        // Each side at its own level: the power of the harmonics that count.
        double recordingPower = 0.0, synthPower = 0.0;
        for (size_t h = 0; h < clear.size(); ++h)
            if (clear[h])
            {
                recordingPower += power (recording.harmonicDb[h]);
                if (synth.harmonicDb[h] > MatchComparison::absentDb)
                    synthPower += power (synth.harmonicDb[h]);
            }
        // A frame with no clear harmonic adds nothing, not even to the frame count. Past this
        // point at least one harmonic is clear, so the division by `count` further down never
        // meets zero.
        if (recordingPower <= 0.0)
            return;
        const double recordingLevel = 10.0 * std::log10 (recordingPower);
        // The 0.0 is never used in a difference: with no synth power, each clear harmonic takes
        // the missing branch below.
        const double synthLevel = synthPower > 0.0 ? 10.0 * std::log10 (synthPower) : 0.0;

        double squares = 0.0;
        int count = 0;
        std::array<double, ToneDistance::numGroups> groupSquares{};
        std::array<int, ToneDistance::numGroups> groupCount{};
        for (size_t h = 0; h < clear.size(); ++h)
        {
            if (!clear[h])
                continue;
            // Each side is measured against its own level, so gain cancels out. A recording
            // harmonic at -30 dB in a frame of -20 dB stands at -10, a synth one at -25 in -18
            // stands at -7, and the difference is +3 dB. The clamp keeps a very faint harmonic
            // from costing more than an absent one.
            const double difference =
                synth.harmonicDb[h] > MatchComparison::absentDb
                    ? std::clamp ((synth.harmonicDb[h] - synthLevel) - (recording.harmonicDb[h] - recordingLevel),
                                  -MatchComparison::missingHarmonicDb, MatchComparison::missingHarmonicDb)
                    : -MatchComparison::missingHarmonicDb;
            squares += difference * difference;
            ++count;
            // Group bounds are harmonic numbers counted from 1 with both ends included, hence h +
            // 1. Each group is tested separately, so a harmonic counts in whichever groups hold
            // it.
            for (size_t g = 0; g < ToneDistance::groups.size(); ++g)
                if ((int) h + 1 >= ToneDistance::groups[g][0] && (int) h + 1 <= ToneDistance::groups[g][1])
                {
                    groupSquares[g] += difference * difference;
                    ++groupCount[g];
                }
        }
        // Root mean square within the frame, then a plain mean over frames in `fill`: differences
        // of 3 and 4 dB give sqrt (25 / 2), about 3.54 dB.
        distanceSum += std::sqrt (squares / count);
        ++frames;
        for (size_t g = 0; g < groupSum.size(); ++g)
            if (groupCount[g] > 0)
            {
                // A group has its own frame count, since a frame may have clear harmonics in one
                // group and none in another.
                groupSum[g] += std::sqrt (groupSquares[g] / groupCount[g]);
                ++groupFrames[g];
            }
    }

    void fill (ToneDistance& tone) const
    {
        tone.frames = frames;
        if (frames > 0)
            tone.distanceDb = distanceSum / frames;
        for (size_t g = 0; g < groupSum.size(); ++g)
            if (groupFrames[g] > 0)
                tone.groupDb[g] = groupSum[g] / groupFrames[g];
    }
};

// Sums over pairs of harmonic frames (same instant, recording and synth), from which a note's or the
// take's spectral numbers follow.
struct SpectralSums
{
    std::array<double, analysis::numHarmonics> recordingDb{}, synthDb{};
    std::array<int, analysis::numHarmonics> harmonicCount{};
    std::array<double, analysis::numNoiseBands> recordingNoiseDb{}, synthNoiseDb{};
    std::array<int, analysis::numNoiseBands> noiseCount{};
    double squaredError = 0.0, recordingPower = 0.0;
    // The same error with the take's overall level difference taken off the synth first: a recording's
    // gain (the microphone's distance, the input level) says nothing about the instrument's tone.
    double levelMatchedSquaredError = 0.0;
    // Must be set before the first `add`, which already uses it for the level-matched error;
    // `fill` takes it off the harmonic differences as well.
    double synthOffsetDb = 0.0;
    double recordingCentroid = 0.0, synthCentroid = 0.0;
    int centroidCount = 0;
    double sampleRate = 48000.0; // the recording's
    ToneSums tone;

    void add (const HarmonicFrame& recording, const HarmonicFrame& synth)
    {
        tone.add (recording, synth, sampleRate);
        for (int h = 0; h < analysis::numHarmonics; ++h)
        {
            // A harmonic absent from the recording is skipped whole, so one that only the synth
            // has adds no error.
            const float r = recording.harmonicDb[(size_t) h], s = synth.harmonicDb[(size_t) h];
            if (r <= MatchComparison::absentDb)
                continue;
            // A harmonic the synth lacks counts as silence there: its whole amplitude is error.
            const double ar = amplitude (r), as = s <= MatchComparison::absentDb ? 0.0 : amplitude (s);
            squaredError += (ar - as) * (ar - as);
            // With the synth 6 dB under the recording the offset is -6, so its amplitude is
            // multiplied by about 2 before it is compared.
            const double matched = as * amplitude ((float) -synthOffsetDb);
            levelMatchedSquaredError += (ar - matched) * (ar - matched);
            recordingPower += ar * ar;
            // Comes after the error sums on purpose: a missing harmonic is error, but its absent
            // marker would drag down the mean level.
            if (s <= MatchComparison::absentDb)
                continue;
            recordingDb[(size_t) h] += r;
            synthDb[(size_t) h] += s;
            ++harmonicCount[(size_t) h];
        }
        for (int b = 0; b < analysis::numNoiseBands; ++b)
        {
            const float r = recording.noiseDb[(size_t) b], s = synth.noiseDb[(size_t) b];
            if (r <= MatchComparison::absentDb || s <= MatchComparison::absentDb)
                continue;
            recordingNoiseDb[(size_t) b] += r;
            synthNoiseDb[(size_t) b] += s;
            ++noiseCount[(size_t) b];
        }
        // Both centroids must be present, so that the two sums cover the same frames and their
        // ratio is the ratio of the means.
        if (recording.centroidHz > 0.0f && synth.centroidHz > 0.0f)
        {
            recordingCentroid += recording.centroidHz;
            synthCentroid += synth.centroidHz;
            ++centroidCount;
        }
    }

    // Serves a note and the whole take alike, as both have these fields. Whatever had no frames is
    // left as it was.
    template <typename Target> void fill (Target& target) const
    {
        // Synth minus recording, so positive means too strong. Sums of -50 and -60 dB over two
        // frames differ by 5 dB on average, and an offset of 3 leaves 2.
        for (size_t h = 0; h < harmonicCount.size(); ++h)
            if (harmonicCount[h] > 0)
                target.harmonicDb[h] = (synthDb[h] - recordingDb[h]) / harmonicCount[h] - synthOffsetDb;
        for (size_t b = 0; b < noiseCount.size(); ++b)
            if (noiseCount[b] > 0)
                target.noiseDb[b] = (synthNoiseDb[b] - recordingNoiseDb[b]) / noiseCount[b];
        if (recordingPower > 0.0)
        {
            target.relativeSpectralError = squaredError / recordingPower;
            target.levelMatchedSpectralError = levelMatchedSquaredError / recordingPower;
        }
        if (centroidCount > 0 && recordingCentroid > 0.0)
            target.centroidRatio = synthCentroid / recordingCentroid;
        // The noise figure below is built from the target's noise bands, so those must be filled
        // before it.
        tone.fill (target.tone);
        double noiseSquares = 0.0;
        int bands = 0;
        for (const auto& band : target.noiseDb)
            if (band)
            {
                noiseSquares += *band * *band;
                ++bands;
            }
        if (bands > 0)
            target.tone.noiseDifferenceDb = std::sqrt (noiseSquares / bands);
    }
};

// The synth note that overlaps a recorded note longest, if any does.
int pairedNote (const analysis::AnalysedNote& note, const std::vector<analysis::AnalysedNote>& synthNotes)
{
    int best = -1;
    double longest = 0.0;
    for (size_t i = 0; i < synthNotes.size(); ++i)
    {
        // Negative when the notes lie apart and zero when they only touch; neither beats the
        // starting 0.0, so the result stays -1. For a recorded note from 1.0 to 2.0 s, synth notes
        // 0.5 to 1.3 and 1.3 to 2.4 overlap by 0.3 and 0.7, and the second wins. A tie keeps the
        // earlier one, and one synth note may be paired with several recorded notes.
        const double overlap = std::min (note.endSeconds, synthNotes[i].endSeconds) -
                               std::max (note.startSeconds, synthNotes[i].startSeconds);
        if (overlap > longest)
        {
            longest = overlap;
            best = (int) i;
        }
    }
    return best;
}
} // namespace

Comparison MatchComparison::compare (const RecordingAnalysis& recording, const RecordingAnalysis& synth)
{
    Comparison result;
    auto& take = result.take;
    take.recordingNotes = (int) recording.notes.size();
    take.synthNotes = (int) synth.notes.size();

    const auto synthPitch = byIndex (synth.pitch);
    const auto synthFrames = byIndex (synth.frames);

    // Pitch and level, frame by frame wherever both sides hear a pitch.
    struct FramePair
    {
        double seconds, cents, levelDb;
    };
    std::vector<FramePair> pairs;
    for (const auto& frame : recording.pitch)
    {
        const auto found = synthPitch.find (frameIndex (frame.seconds));
        if (frame.f0Hz <= 0.0f || found == synthPitch.end() || found->second->f0Hz <= 0.0f)
            continue;
        // Positive cents mean the synth is sharp: 442 Hz against 440 Hz is about +7.85, an octave
        // 1200.
        pairs.push_back ({frame.seconds, 1200.0 * std::log2 ((double) found->second->f0Hz / frame.f0Hz),
                          (double) found->second->levelDb - frame.levelDb});
    }
    // The end is excluded, so a frame on the border of two adjoining notes belongs to the later
    // one only.
    const auto inNote = [] (double seconds, const analysis::AnalysedNote& note)
    { return seconds >= note.startSeconds && seconds < note.endSeconds; };

    std::vector<double> takeCents, takeLevels;
    // A frame inside two overlapping notes still counts once for the take.
    for (const auto& pair : pairs)
        if (std::any_of (recording.notes.begin(), recording.notes.end(),
                         [&] (const auto& note) { return inNote (pair.seconds, note); }))
        {
            takeCents.push_back (pair.cents);
            takeLevels.push_back (pair.levelDb);
        }
    take.pitchMedianCents = percentile (takeCents, 0.5);
    take.pitch95Cents = percentile (absolute (takeCents), 0.95);
    take.levelOffsetDb = percentile (takeLevels, 0.5);
    // The median keeps a few stray frames from moving the offset. Without any shared pitched frame
    // it is 0, and levels are compared as they stand.
    const double offset = take.levelOffsetDb.value_or (0.0);
    take.loudnessDb = meanAbsolute (takeLevels, offset);

    SpectralSums takeSums;
    takeSums.synthOffsetDb = offset;
    takeSums.sampleRate = recording.sampleRate;
    std::vector<double> rateDifferences, depthDifferences, attackDifferences;
    for (size_t n = 0; n < recording.notes.size(); ++n)
    {
        const auto& heard = recording.notes[n];
        NoteComparison note;
        note.recordingIndex = (int) n;
        note.midiNote = heard.midiNote;
        note.startSeconds = heard.startSeconds;
        note.endSeconds = heard.endSeconds;
        note.synthIndex = pairedNote (heard, synth.notes);

        std::vector<double> cents, levels;
        for (const auto& pair : pairs)
            if (inNote (pair.seconds, heard))
            {
                cents.push_back (pair.cents);
                levels.push_back (pair.levelDb);
            }
        note.pitchMedianCents = percentile (cents, 0.5);
        note.pitch95Cents = percentile (absolute (cents), 0.95);
        // Measured around the take's offset, not the note's own, so a note that is evenly 2 dB
        // louder than the rest of the take shows 2 dB.
        note.loudnessDb = meanAbsolute (levels, offset);

        SpectralSums sums;
        sums.synthOffsetDb = offset;
        sums.sampleRate = recording.sampleRate;
        for (const auto& frame : recording.frames)
        {
            if (frame.noteIndex != (int) n)
                continue;
            const auto found = synthFrames.find (frameIndex (frame.seconds));
            if (found == synthFrames.end())
                continue;
            sums.add (frame, *found->second);
            // The take gathers frames, not note averages, so long notes weigh more than short
            // ones.
            takeSums.add (frame, *found->second);
        }
        sums.fill (note);
        for (size_t h = 0; h < sums.harmonicCount.size(); ++h)
            if (sums.harmonicCount[h] > 0)
            {
                // These are the plain mean levels of both sides, with the offset left in.
                note.recordingHarmonicDb[h] = sums.recordingDb[h] / sums.harmonicCount[h];
                note.synthHarmonicDb[h] = sums.synthDb[h] / sums.harmonicCount[h];
            }

        // A note without a partner keeps its vibrato and attack differences unset, but is still
        // listed in the result.
        if (note.synthIndex >= 0)
        {
            const auto& played = synth.notes[(size_t) note.synthIndex];
            ++take.pairedNotes;
            if (heard.hasVibrato && played.hasVibrato)
            {
                note.vibratoRateHz = (double) played.vibratoRateHz - heard.vibratoRateHz;
                note.vibratoDepthCents = (double) played.vibratoDepthCents - heard.vibratoDepthCents;
                rateDifferences.push_back (*note.vibratoRateHz);
                depthDifferences.push_back (*note.vibratoDepthCents);
            }
            note.attackSeconds = (double) played.attackSeconds - heard.attackSeconds;
            attackDifferences.push_back (*note.attackSeconds);
        }
        result.notes.push_back (note);
    }
    takeSums.fill (take);
    // Vibrato differences keep their sign and can cancel out, +1 and -1 giving 0; attack
    // differences are averaged by size, so +0.02 and -0.02 s give 0.02.
    take.vibratoRateHz = mean (rateDifferences);
    take.vibratoDepthCents = mean (depthDifferences);
    take.attackSeconds = meanAbsolute (attackDifferences, 0.0);
    return result;
}

ToneDistance MatchComparison::toneDistance (const RecordingAnalysis& recording, const RecordingAnalysis& synth)
{
    const auto synthFrames = byIndex (synth.frames);
    // The level offset stays 0 here: the tone figures take each frame's own level off, and the
    // noise differences do not use the offset.
    SpectralSums sums;
    sums.sampleRate = recording.sampleRate;
    for (const auto& frame : recording.frames)
    {
        if (frame.noteIndex < 0)
            continue;
        if (const auto found = synthFrames.find (frameIndex (frame.seconds)); found != synthFrames.end())
            sums.add (frame, *found->second);
    }
    TakeComparison take;
    sums.fill (take);
    return take.tone;
}

std::array<bool, analysis::numHarmonics> MatchComparison::clearOfNoise (const HarmonicFrame& frame,
                                                                       double sampleRate)
{
    return analysis::HarmonicAnalyser::clearOfNoise (frame, sampleRate, clearOfNoiseDb);
}

// Returns indices counted from 0, largest difference first whatever its sign, leaving out
// harmonics without a figure. Differences of +2, -6, none and +4 with a count of 2 give 1 and 3.
std::vector<int> MatchComparison::mostDifferentHarmonics (const TakeComparison& take, int count)
{
    std::vector<int> harmonics;
    for (int h = 0; h < analysis::numHarmonics; ++h)
        if (take.harmonicDb[(size_t) h])
            harmonics.push_back (h);
    // The sort is stable, so equal differences keep the lower harmonic first.
    std::stable_sort (
        harmonics.begin(), harmonics.end(),
        [&] (int a, int b)
        { return std::abs (*take.harmonicDb[(size_t) a]) > std::abs (*take.harmonicDb[(size_t) b]); });
    // A negative count gives an empty list, and a count beyond the harmonics found returns them
    // all.
    harmonics.resize (std::min (harmonics.size(), (size_t) std::max (0, count)));
    return harmonics;
}
} // namespace match
