#include "analysis/RecordingAnalyser.h"

#include "analysis/HarmonicAnalyser.h"
#include "analysis/NoteFeatures.h"
#include "analysis/NoteTranscriber.h"
#include "analysis/OnsetDetector.h"
#include "analysis/PitchTracker.h"
#include "analysis/SubharmonicCheck.h"

#include <algorithm>
#include <cmath>

namespace analysis
{
namespace
{
// Shares of the progress bar: the pitch track, then onsets and notes, then the spectra.
constexpr float pitchShare = 0.5f;
constexpr float notesShare = 0.6f;

RecordingAnalysis refused (RecordingAnalysis analysis, std::string reason)
{
    analysis.notes.clear();
    analysis.frames.clear();
    analysis.briefNoteFrames.clear();
    analysis.refusal = std::move (reason);
    return analysis;
}

// Several notes at once, seen in the stable frames of what the tracker took for one note. Either their
// common root was heard (C E G are 4:5:6 of a C two octaves down): harmonics 1-3 of that root are then
// empty while higher ones are strong, where a reed tone always has one of its three lowest partials
// among its strongest. Or another note's partials fall between the harmonics: a noise band then holds
// a power near the harmonics' own, far above any breath noise.
bool soundsLikeAChord (const std::vector<HarmonicFrame>& frames)
{
    int crowded = 0;
    for (const auto& frame : frames)
    {
        const float strongest = *std::max_element (frame.harmonicDb.begin(), frame.harmonicDb.end());
        const float lowest = *std::max_element (frame.harmonicDb.begin(), frame.harmonicDb.begin() + 3);
        const float loudestBand = *std::max_element (frame.noiseDb.begin(), frame.noiseDb.end());
        const bool hollow = strongest - lowest > RecordingAnalyser::hollowLowHarmonicsDb;
        const bool strayPartials = loudestBand > RecordingAnalyser::strayPartialDb;
        crowded += hollow || strayPartials ? 1 : 0;
    }
    return !frames.empty() && crowded * 2 > (int) frames.size();
}

// The pitch of each frame checked against the note the performance has sounding there (the last key
// down, until the next goes down): heard at a harmonic or subharmonic of it, it is that note.
void checkAgainst (std::vector<PitchFrame>& pitch, const std::vector<ExpectedNote>& expected)
{
    if (expected.empty())
        return;
    auto notes = expected;
    std::stable_sort (notes.begin(), notes.end(),
                      [] (const ExpectedNote& a, const ExpectedNote& b) { return a.startSeconds < b.startSeconds; });
    size_t sounding = 0;
    bool any = false;
    for (auto& frame : pitch)
    {
        while (sounding + 1 < notes.size() && notes[sounding + 1].startSeconds <= frame.seconds)
            ++sounding;
        any = any || notes[sounding].startSeconds <= frame.seconds;
        if (!any || frame.f0Hz <= 0.0f || notes[sounding].f0Hz <= 0.0f)
            continue;
        const double ratio = (double) frame.f0Hz / notes[sounding].f0Hz;
        for (int k = 2; k <= RecordingAnalyser::highestCheckedHarmonic; ++k)
        {
            const auto near = [] (double r, int harmonic)
            { return std::abs (1200.0 * std::log2 (r / harmonic)) <= RecordingAnalyser::harmonicCheckCents; };
            if (near (ratio, k))
                frame.f0Hz /= (float) k;
            else if (near (1.0 / ratio, k))
                frame.f0Hz *= (float) k;
            else
                continue;
            break;
        }
    }
}

std::function<bool (float)> scaled (const std::function<bool (float)>& progress, float from, float to)
{
    if (!progress)
        return {};
    return [&progress, from, to] (float fraction) { return progress (from + (to - from) * fraction); };
}
} // namespace

RecordingAnalysis RecordingAnalyser::analyse (const MonoRecording& recording,
                                              const std::function<bool (float)>& progress,
                                              const std::vector<ExpectedNote>& expected)
{
    RecordingAnalysis analysis;
    analysis.sampleRate = recording.sampleRate;
    analysis.durationSeconds = recording.durationSeconds();
    if (recording.samples.empty() || recording.sampleRate <= 0.0)
        return refused (std::move (analysis), "no pitched content: the recording is empty");

    bool cancelled = false;
    const auto keepGoing = [&] (float fraction)
    {
        cancelled = cancelled || (progress && !progress (fraction));
        return !cancelled;
    };

    analysis.pitch = PitchTracker().track (recording, scaled (keepGoing, 0.0f, pitchShare));
    if (cancelled)
        return refused (std::move (analysis), "cancelled");
    SubharmonicCheck::correct (recording, analysis.pitch);
    checkAgainst (analysis.pitch, expected);

    float loudest = -120.0f;
    for (const auto& frame : analysis.pitch)
        loudest = std::max (loudest, frame.levelDb);
    if (loudest <= PitchTracker::silenceDb)
        return refused (std::move (analysis), "no pitched content: the recording is silent");

    int loudFrames = 0, pitchedLoudFrames = 0;
    for (const auto& frame : analysis.pitch)
        if (frame.levelDb > loudest - loudSpanDb)
        {
            ++loudFrames;
            pitchedLoudFrames += frame.f0Hz > 0.0f ? 1 : 0;
        }
    if ((float) pitchedLoudFrames < fewestPitchedShare * (float) loudFrames)
        return refused (std::move (analysis), "no pitched content: the loud parts of the recording have no "
                                              "steady pitch (noise, or several notes at once)");

    analysis.onsets = OnsetDetector().detect (recording);
    if (!keepGoing (notesShare))
        return refused (std::move (analysis), "cancelled");

    auto transcription = NoteTranscriber::transcribe (analysis.pitch, analysis.onsets);
    analysis.a4Hz = transcription.a4Hz;
    analysis.notes = std::move (transcription.notes);
    if (analysis.notes.empty())
        return refused (std::move (analysis), "no notes found: no pitch lasted long enough to be a note");
    for (auto& note : analysis.notes)
        NoteFeatures::measure (recording, analysis.pitch, note);

    analysis.frames = HarmonicAnalyser::analyse (recording, analysis.pitch, analysis.notes,
                                                 scaled (keepGoing, notesShare, 1.0f));
    if (cancelled)
        return refused (std::move (analysis), "cancelled");
    analysis.briefNoteFrames =
        HarmonicAnalyser::analyseBriefNotes (recording, analysis.pitch, analysis.notes, analysis.frames);
    if (soundsLikeAChord (analysis.frames))
        return refused (std::move (analysis),
                        "several notes at once: the strong partials are not the harmonics of one note");
    if (progress)
        progress (1.0f);
    return analysis;
}
} // namespace analysis
