#pragma once

// The match report: every number of a comparison as JSON (report.json), a one-screen summary, and one
// self-contained page (report.html) with the summary, the tables and the pictures embedded as PNG.
// Pure functions of their inputs, so the same match always gives the same bytes; any one thread.

#include "match/MatchComparison.h"
#include "match/MatchPictures.h"

#include <optional>
#include <string>

namespace match
{
// What fitting the instrument to the take changed, on the part it was fitted on and, where one was held
// out, on notes it did not hear: the take-wide comparison with the instrument as it was and as fitted.
struct FitFigurePair
{
    TakeComparison before, after;
    std::optional<double> objectiveBefore, objectiveAfter; // the number the fit lowers
};

struct FitSummary
{
    FitFigurePair inSample;
    std::optional<FitFigurePair> heldOut;
    std::string heldOutSource; // what was held out: a share of the take or a second recording's name
    std::string keptAsItWas;   // set when the fit was refused: why, in one line
    std::string profileFile;   // the profile's file name
    std::string settings;      // the settings found, in one line
};

struct ReportInputs
{
    MatchSide recording;
    MatchSide synth;
    const Comparison& comparison;
    std::string recordingName; // the file's name, as the page and the JSON show it
    double fromSeconds = 0.0;  // where the matched span starts in the recording
    float a4Hz = 446.0f;       // the tuning the synth played at
    bool transcribed = true;   // false: the performance came from a MIDI file
    const FitSummary* fit = nullptr; // set when the synth played a fitted profile
};

class MatchReport
{
public:
    static constexpr int formatVersion = 2;
    // How many of the harmonics that differ most the summary names.
    static constexpr int namedHarmonics = 5;

    static std::string json (const ReportInputs& inputs);
    static std::string summary (const ReportInputs& inputs);
    static std::string html (const ReportInputs& inputs);
};
} // namespace match
