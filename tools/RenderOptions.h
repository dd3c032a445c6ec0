#pragma once

// The command line of tolvo-render: what to render, how, and where to. Parsed once on the main thread
// before anything is rendered; every option is checked against its range here.

#include "engine/BreathSource.h"
#include "engine/ParameterTable.h"
#include "engine/WindSettings.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

struct RenderOptions
{
    std::string inputPath; // empty: the built-in phrase (or, with --demo, no MIDI at all)
    std::string outputPath;
    std::string referencePath;         // a recording played beside the instrument
    std::string instrumentName;        // an instrument the processor lists; empty: "Default"
    bool listInstruments = false;      // print the instruments' names, one a line, and render nothing
    std::string profilePath;           // a tone profile the instrument plays with; empty: its own tone
    std::string scalePath;             // a scale (.scl) the played notes follow; empty: equal temperament
    std::string keyboardMapPath;       // a keyboard map (.kbm) laying the scale over the keys
    bool demo = false;                 // render what "Ref + synth" plays
    std::optional<double> fromSeconds; // the demo's loop point A
    std::optional<double> toSeconds;   // the demo's loop point B
    int sampleRate = 48000;
    int blockSize = 512;
    int bitsPerSample = 24; // 16 and 24 are integer PCM, 32 is float
    // A value for each row of the parameter table that the command line set, in the table's order.
    std::array<std::optional<float>, parameterTable.size()> parameterValues;
    std::optional<double> tailSeconds; // default: the processor's own tail length
    // What blows and how the wind controller is read: the --setup row, or the instrument's defaults,
    // with every wind option given on the command line laid over it.
    BreathSource breathSource = BreathSource::modWheel;
    WindSettings windSettings;
    double maxLengthSeconds = defaultMaxLengthSeconds;
    bool quiet = false;
    bool help = false;

    // Fills `options` from the arguments after the program name; on failure returns a one-line reason.
    static std::optional<std::string> parse (const std::vector<std::string>& arguments,
                                             RenderOptions& options);

    static std::string usage();

    // A render longer than this is refused unless --max-length raises the limit: a mistyped tempo or
    // a stray event far out must not start writing gigabytes.
    static constexpr double defaultMaxLengthSeconds = 6.0 * 3600.0;
};
