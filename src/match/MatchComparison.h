#pragma once

// How close the instrument came to a take: the recording's analysis and the analysis of the synth's
// render of it, set side by side note by note and over the whole take. Every difference is synth minus
// recording. Plain data and one pure function; any thread.

#include "analysis/RecordingAnalysis.h"

#include <array>
#include <optional>
#include <vector>

namespace match
{
// The tone as a listener hears it, in dB. Each frame pair is set to its own level on either side (the
// power of the harmonics that count), so neither the recording's gain nor a contour the synth follows
// imperfectly reads as tone; a harmonic counts where the recording holds it at least clearOfNoiseDb above
// the breath noise around it, and the difference is its level's, synth minus recording. A frame's
// figure is the root mean square of its harmonics' differences; every frame weighs the same.
struct ToneDistance
{
    static constexpr int numGroups = 3;
    // The groups of harmonics (from 1) the distance is also told apart in: the partials that carry the
    // pitch and the body of the tone, the upper middle, and the top, where the ear hears brightness.
    static constexpr std::array<std::array<int, 2>, numGroups> groups{{{1, 6}, {7, 12}, {13, 24}}};

    std::optional<double> distanceDb;                       // harmonics 1-24
    std::array<std::optional<double>, numGroups> groupDb{}; // each group alone
    // The root mean square over the third-octave bands of the mean noise-to-harmonic difference (dB).
    std::optional<double> noiseDifferenceDb;
    int frames = 0; // frame pairs with at least one harmonic counted
};

// What one recorded note and the synth note that overlaps it most differ by. A number is missing
// (nullopt) where one side has nothing to measure it on.
// Pitch: the median of the frame-by-frame difference in cents is the intonation (the instrument's own
// random wander averages out of it); the 95th percentile of its size is how far the pitch strays.
struct NoteComparison
{
    int recordingIndex = -1; // into the recording's notes
    int synthIndex = -1;     // into the synth's notes; -1: no synth note overlaps it
    int midiNote = 60;
    double startSeconds = 0.0, endSeconds = 0.0;
    std::optional<double> pitchMedianCents, pitch95Cents;
    std::optional<double> loudnessDb;
    std::array<std::optional<double>, analysis::numHarmonics> harmonicDb{}; // at the take's level
    std::array<std::optional<double>, analysis::numHarmonics> recordingHarmonicDb{}, synthHarmonicDb{};
    std::optional<double> relativeSpectralError;
    std::optional<double> levelMatchedSpectralError; // the same after the take's level offset is removed
    std::optional<double> centroidRatio;
    std::array<std::optional<double>, analysis::numNoiseBands> noiseDb{};
    ToneDistance tone;
    std::optional<double> vibratoRateHz, vibratoDepthCents;
    std::optional<double> attackSeconds;
};

struct TakeComparison
{
    ToneDistance tone;
    std::optional<double> pitchMedianCents, pitch95Cents;
    // The recording's gain is its own: the take's median level difference is reported apart, and the
    // loudness error is measured around it.
    std::optional<double> levelOffsetDb;
    std::optional<double> loudnessDb;
    std::array<std::optional<double>, analysis::numHarmonics> harmonicDb{}; // at the take's level
    std::optional<double> relativeSpectralError;
    std::optional<double> levelMatchedSpectralError; // the same after the take's level offset is removed
    std::optional<double> centroidRatio;
    std::array<std::optional<double>, analysis::numNoiseBands> noiseDb{};
    std::optional<double> vibratoRateHz, vibratoDepthCents; // mean over notes where both have vibrato
    std::optional<double> attackSeconds;                    // mean absolute over paired notes
    int recordingNotes = 0, pairedNotes = 0, synthNotes = 0;
};

struct Comparison
{
    std::vector<NoteComparison> notes; // one for every recorded note, in order
    TakeComparison take;
};

class MatchComparison
{
public:
    // Levels at or below this are "nothing found" in a harmonic frame and take no part in a difference.
    static constexpr float absentDb = -119.0f;

    static Comparison compare (const analysis::RecordingAnalysis& recording,
                               const analysis::RecordingAnalysis& synth);

    // The listener's tone distance of the synth from the recording over every paired stable frame: the
    // take's figure of compare(), without the rest of it.
    static ToneDistance toneDistance (const analysis::RecordingAnalysis& recording,
                                      const analysis::RecordingAnalysis& synth);

    // A harmonic stands clear of the noise when its power is at least this far above the breath noise
    // in its own analysis bandwidth.
    static constexpr double clearOfNoiseDb = 20.0;
    // A harmonic the recording holds clearly and the synth lacks counts this far off.
    static constexpr double missingHarmonicDb = 40.0;

    // Which harmonics of one recorded frame stand clear of the noise: the noise of the nearest band with
    // a reading, spread evenly over the band, in the 1.5-bin bandwidth of the analysis window's peak. A
    // frame with no noise reading near a harmonic counts it clear.
    static std::array<bool, analysis::numHarmonics> clearOfNoise (const analysis::HarmonicFrame& frame,
                                                                 double sampleRate);

    // The harmonics (0-based) whose take-wide differences are largest in size, largest first.
    static std::vector<int> mostDifferentHarmonics (const TakeComparison& take, int count);
};
} // namespace match
