#pragma once

// The command line of tolvo-render: what to render, how, and where to. Parsed once on the main thread
// before anything is rendered; every option is checked against its range here.

#include "processor/BreathSource.h"

#include <optional>
#include <string>
#include <vector>

struct RenderOptions
{
    std::string inputPath; // empty: the built-in phrase (or, with --demo, no MIDI at all)
    std::string outputPath;
    std::string referencePath;         // a recording played beside the instrument
    bool demo = false;                 // render what "Ref + synth" plays
    std::optional<double> fromSeconds; // the demo's loop point A
    std::optional<double> toSeconds;   // the demo's loop point B
    int sampleRate = 48000;
    int blockSize = 512;
    int bitsPerSample = 24; // 16 and 24 are integer PCM, 32 is float
    std::optional<float> levelDb, room, a4Hz, referenceLevelDb;
    std::optional<double> tailSeconds; // default: the processor's own tail length
    BreathSource breathSource = BreathSource::modWheel;
    bool quiet = false;
    bool help = false;

    // Fills `options` from the arguments after the program name; on failure returns a one-line reason.
    static std::optional<std::string> parse (const std::vector<std::string>& arguments,
                                             RenderOptions& options);

    static const char* usage();
};
