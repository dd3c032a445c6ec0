#pragma once

// Plays a performance through the instrument's engine, offline and block by block as tolvo-render
// does, with the room off, into one channel at (about) the recording's rate: the synth side of a match.
// No processor: no reference player, no reader thread, nothing to mute; the samples are those a
// processor set up the same way would give. Any one thread at a time; each call builds its own engine.

#include "analysis/MonoSamples.h"
#include "io/MidiFileReader.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class EngineSetup;

class PerformanceRenderer
{
public:
    // The engine runs between these rates: a recording outside them is matched against a render at
    // the nearest one (the analyses compare seconds and hertz, never samples).
    static constexpr double lowestRate = 44100.0;
    static constexpr double highestRate = 96000.0;
    static constexpr int blockSize = 512;

    static double renderRate (double recordingRate);

    struct Request
    {
        const std::vector<TimedMidiEvent>* events = nullptr; // sorted by time
        float a4Hz = 446.0f;
        float levelDb = 0.0f; // added to the master level: the take's own recording level
        juce::File state; // a saved state of the instrument; none: its defaults
        double sampleRate = 48000.0;
        double seconds = 0.0;  // the length of the render
        int samplesPerBlock = blockSize;
        // Called on the fresh engine after the state and the match's own settings, before it plays:
        // where a fit sets the tone and settings it is trying.
        std::function<void (EngineSetup&)> configure;
    };

    // The render as the mean of the two output channels. On failure or when `progress` (the share done,
    // 0..1) returns false: nothing, and a one-line reason in `error`.
    static std::optional<std::vector<float>> render (const Request& request, std::string& error,
                                                     const std::function<bool (float)>& progress = {});

    // The same render, kept as a long take is kept (in a temporary file once long), for a render as
    // long as a whole take.
    static std::optional<analysis::MonoSamples> renderSpilled (const Request& request, std::string& error,
                                                               const std::function<bool (float)>& progress = {});

private:
    // Hands each block's samples to `keep`, which returns false when it cannot keep them.
    static bool renderInto (const Request& request, std::string& error, const std::function<bool (float)>& progress,
                            const std::function<bool (const float* samples, int count)>& keep);
};
