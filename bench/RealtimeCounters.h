#pragma once

// The two figures every benchmark reports, the same way: `ns_per_sample`, nanoseconds of CPU time per
// sample of audio, and `realtime_factor`, seconds of audio rendered per CPU second. Both are plain
// numbers, measured over the timed loop with the process's CPU clock.

#include <benchmark/benchmark.h>

#include <ctime>

class RealtimeCounters
{
public:
    // Starts the clock; make it just before the timed loop.
    RealtimeCounters() : started (std::clock()) {}

    // Stops the clock; call right after the timed loop with the samples it rendered at this rate.
    void report (benchmark::State& state, double samples, double sampleRate) const
    {
        const double cpuSeconds = (double) (std::clock() - started) / CLOCKS_PER_SEC;
        if (samples <= 0.0 || cpuSeconds <= 0.0)
            return;
        state.counters["ns_per_sample"] = cpuSeconds * 1e9 / samples;
        state.counters["realtime_factor"] = samples / sampleRate / cpuSeconds;
    }

private:
    std::clock_t started;
};
