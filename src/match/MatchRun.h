#pragma once

// The whole match, as the instrument's menu and tolvo-match run it: read a span of a recording, listen
// to it, play it back through the instrument (transcribed, or from a given MIDI performance), listen to
// that, compare, and write report.html, report.json, performance.mid and synth.wav into a folder. Runs
// on the caller's thread (a background thread for the menu); `progress` is called on that thread.

#include "io/MidiFileReader.h"
#include "match/MatchReport.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <vector>

class EngineSetup;

struct MatchRequest
{
    juce::File recording;
    double fromSeconds = 0.0;
    double toSeconds = -1.0;    // below 0: to the end
    juce::File performanceMidi; // none: transcribe the recording
    juce::File state;           // none: the instrument's defaults
    juce::File outputFolder;
    double maxSeconds = 1800.0;
    // Set by a fit: how the instrument is set up to play (a profile and settings), and what the fit
    // changed, for the report.
    std::function<void (EngineSetup&)> configure;
    std::function<void (std::vector<TimedMidiEvent>&)> adjustPerformance; // e.g. one attack for every note
    const match::FitSummary* fit = nullptr;
    // Further files (name, content) that go into the folder with the report, in the same step.
    std::vector<std::pair<juce::String, std::string>> extraFiles;
};

struct MatchOutcome
{
    std::string error; // empty on success, else one line
    std::string summary;
    juce::File reportPage;
    bool committed = false; // the new files are in place (even if a cancel came after)
};

class MatchRun
{
public:
    // What the run writes into the output folder, each complete or not at all.
    static constexpr const char* reportPageName = "report.html";
    static constexpr const char* reportDataName = "report.json";
    static constexpr const char* performanceName = "performance.mid";
    static constexpr const char* synthName = "synth.wav";

    // `progress` gets the stage ("reading", "listening", "playing", "listening to the synth",
    // "comparing", "writing") and its fraction done, and returns false to cancel. A refusal, a failure
    // or a cancel before the files are in place writes nothing; what an earlier run killed in the
    // middle of its write left is put right first.
    static MatchOutcome
    run (const MatchRequest& request,
         const std::function<bool (const std::string& stage, float fraction)>& progress = {});
};
