#pragma once

// A progress bar on standard error for the tools' long runs: drawn only on a terminal, only once a run
// has taken a couple of seconds, and redrawn a few times a second. Main thread only.

#include <chrono>

class ProgressBar
{
public:
    explicit ProgressBar (bool enabled);

    // The share done, 0..1.
    void update (double fraction);

    // Clears the bar's line, if one was drawn.
    void finish();

private:
    bool shown, drawn = false;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now(), lastDrawn{};
};
