#pragma once

// The transcribed performance moved toward the take, note by note: its breath, so that the render
// sounds each note as loud as the take (about the take's own gain, where it has one), and, where the take
// is the instrument's own render, its end, so that the render falls silent where the take does. A pair
// heard at other dynamics leans on the tables' own prediction of how the tone changes between them, and a
// note that follows a silence starts fresh (its onset brightness, its attack) where one played on through
// it does not; the tone fitted on pairs that differ so takes up the difference. The voice's level rises by
// TranscribedPhrase::decibelsPerBreath per unit of breath, and the breath is the wheel's share times the
// expression times the velocity, so the expression carries the change. The fit's thread only.

#include "analysis/RecordingAnalysis.h"
#include "fit/ToneFitSolver.h"
#include "io/MidiFileReader.h"

#include <optional>
#include <vector>

namespace fit
{
class PerformanceFollow
{
public:
    // The notes of the transcribed performance, as they stand before any step.
    explicit PerformanceFollow (const std::vector<TimedMidiEvent>& events);

    // One step toward the take from a render of the performance as it stands. A recording's own ends
    // stand: its swells and decays (a sampled oboe's) read as falls and would cut its notes short.
    void follow (const analysis::RecordingAnalysis& heard, const analysis::RecordingAnalysis& played,
                 const std::vector<FramePair>& pairs, TakeLevel takeLevel);

    // Back to the transcription as it was.
    void reset();

    bool movesNothing() const;

    // The performance (the transcription's events, with its settings applied) with each note's breath
    // and end moved as followed, for a breath response reaching `breathCeiling`.
    std::vector<TimedMidiEvent> apply (const std::vector<TimedMidiEvent>& events, float breathCeiling) const;

private:
    struct Note
    {
        double start, end, transcribedEnd;
        float velocity;
        float breathShift = 0.0f; // added to the note's breath
    };
    std::vector<Note> notes;

    size_t noteAt (double seconds) const;
    void followBreath (const std::vector<FramePair>& pairs, TakeLevel takeLevel);
    void followEnds (const analysis::RecordingAnalysis& heard, const analysis::RecordingAnalysis& played);
    static std::optional<double> fallTime (const analysis::RecordingAnalysis& analysis, double from,
                                           double to);
};
} // namespace fit
