#pragma once

// The tone fit's arithmetic: pairs a take's stable frames with the instrument's render of them and finds
// the table offsets that best explain the level differences, by regularised least squares in the
// voice's own dB terms. Pure functions; any thread.

#include "analysis/RecordingAnalysis.h"
#include "voice/ToneProfile.h"

#include <map>
#include <utility>
#include <vector>

namespace fit
{
// One stable moment heard on both sides.
struct FramePair
{
    const analysis::HarmonicFrame* recording = nullptr;
    const analysis::HarmonicFrame* synth = nullptr;
    float dynamics = 0.0f;          // how hard the voice was blowing, in the voice's own terms
    float recordingDynamics = 0.0f; // how hard the player was, on the same scale
};

// Where a take's dynamics come from.
enum class TakeLevel
{
    // The take's gain is its own: its frame levels are set about the render's by their median
    // difference, so the take's own soft-to-loud span counts, not its level.
    ownGain,
    // The take is at the instrument's own output scale (a render of it at master 0 dB).
    instrumentScale
};

// Where a frequency reads the envelope tables: the breakpoint below and the share of the one above,
// exactly as the voice interpolates (clamped to the breakpoints' span).
struct BreakpointWeights
{
    int lower = 0;
    float upperShare = 0.0f;
};

struct SolverSettings
{
    // On squared second differences between neighbouring breakpoints of the whole profile. Measured on a
    // render of a known smooth profile: 2e-3 bends the edge breakpoints by up to 0.67 dB, 4e-4 by 0.33.
    float smoothness = 4.0e-4f;
    float ridge = 1.0e-4f;         // toward no offset
    float minDataWeight = 3.0f;    // a breakpoint with less interpolation weight than this stays at 0
    int minNoiseFrames = 10;       // a band heard in fewer frames stays at 0
    float floorBelowPeakDb = 60.0f; // harmonics this far below a frame's strongest are noise, not tone
    float maxStepDb = 24.0f;       // no single pass moves an offset further
    // Harmonics of the take's notes (note index, harmonic from 0) that count this many times over: where
    // a fit left one of them too far off, so the next pass holds it closer.
    std::map<std::pair<int, int>, double> emphasis;
};

class ToneFitSolver
{
public:
    // The voice's dynamics from a render's frame level. The voice makes its harmonic sum's RMS its level
    // less 8 dB, and the dry path lifts it by the same 8 dB with no room (as every render for the fit is
    // made), so at the default output gain and master level the frame's RMS is the level the voice
    // computed; it is clamped and scaled as the voice does.
    static constexpr float renderGainDb = 0.0f; // a render's frame RMS over the voice's own level
    static float dynamicsFromRenderLevel (float frameLevelDb);

    static BreakpointWeights weightsAt (float hz);

    // Frames at the same time on both sides, on a note on both, pitched within a quarter tone of each
    // other. The pairs point into the two analyses.
    static std::vector<FramePair> pair (const analysis::RecordingAnalysis& recording,
                                        const analysis::RecordingAnalysis& synth,
                                        TakeLevel takeLevel = TakeLevel::ownGain);

    // The offsets that, added to the tables the render was made with (`current` on the voice's own),
    // best turn its levels into the recording's, the priors applied to `current` plus the step. Where the take was played harder or softer than the
    // render, the tables' own change between the two dynamics is taken out first, so the offsets are
    // fitted at the take's dynamics. Tables without data stay exactly 0.
    static ToneProfile solve (const std::vector<FramePair>& pairs, const ToneProfile& current = {},
                              const SolverSettings& settings = {});

    // Adds a step's offsets to a profile's, each within the profile's limit.
    static void addOffsets (ToneProfile& profile, const ToneProfile& step);
};
} // namespace fit
