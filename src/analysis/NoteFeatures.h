#pragma once

// What a note does while it sounds: its loudness every 10 ms, its vibrato (the dominant 3-9 Hz swing of
// its pitch, depth as half the peak-to-peak swing in cents) and its attack time (10 % to 90 % of the
// level the attack settles at, from a fine envelope of the samples). Any thread; holds no state.

#include "analysis/MonoRecording.h"
#include "analysis/RecordingAnalysis.h"

#include <vector>

namespace analysis
{
class NoteFeatures
{
public:
    static constexpr double slowestVibratoHz = 3.0;
    static constexpr double fastestVibratoHz = 9.0;
    static constexpr float audibleVibratoCents = 8.0f;    // shallower swings are the player's unsteadiness
    static constexpr double shortestVibratoSeconds = 0.4; // at least about two swings of a slow vibrato

    // Fills loudnessDb, the vibrato fields and attackSeconds of `note`. A legato note has no attack of
    // its own (attackSeconds 0); a trilled note has no vibrato.
    static void measure (const MonoRecording& recording, const std::vector<PitchFrame>& pitch,
                         AnalysedNote& note);

    // The vibrato of a pitch contour in cents sampled every hopSeconds: rate and half peak-to-peak depth
    // of its dominant 3-9 Hz swing after the slow drift is taken out.
    struct Vibrato
    {
        float rateHz = 0.0f;
        float depthCents = 0.0f;
    };
    static Vibrato vibratoOf (const std::vector<double>& cents);
};
} // namespace analysis
