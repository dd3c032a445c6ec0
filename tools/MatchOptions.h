#pragma once

// The command line of tolvo-match: which recording, which span of it, what to play it with and where the
// report goes. Parsed once on the main thread before any work; every option is checked here.

#include <optional>
#include <string>
#include <vector>

struct MatchOptions
{
    std::string recordingPath;
    std::string outputFolder;
    std::string midiPath;  // empty: transcribe the recording
    std::string statePath; // empty: the instrument's defaults
    std::string instrumentName; // an instrument the program lists, played on top of the state; empty: none
    double fromSeconds = 0.0;
    std::optional<double> toSeconds;
    double maxLengthSeconds = defaultMaxLengthSeconds;
    bool fit = false; // fit the instrument's tone and settings to the take first; play with the fit
    bool followRegister = false; // with fit: the tone may change with the note's pitch
    // With --fit, where the fit is scored on notes it did not hear: the take's last share, or a second
    // recording.
    std::optional<double> heldOutShare;
    std::string scorePath;
    bool quiet = false;
    bool help = false;

    // Fills `options` from the arguments after the program name; on failure returns a one-line reason.
    static std::optional<std::string> parse (const std::vector<std::string>& arguments,
                                             MatchOptions& options);

    static std::string usage();

    // Half an hour of a take at most, unless --max-length raises it: listening costs memory and time in
    // proportion.
    static constexpr double defaultMaxLengthSeconds = 30.0 * 60.0;
};
