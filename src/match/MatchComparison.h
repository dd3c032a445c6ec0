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
    std::optional<double> vibratoRateHz, vibratoDepthCents;
    std::optional<double> attackSeconds;
};

struct TakeComparison
{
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

    // The harmonics (0-based) whose take-wide differences are largest in size, largest first.
    static std::vector<int> mostDifferentHarmonics (const TakeComparison& take, int count);
};
} // namespace match
