#pragma once

// A recording held in memory, for the tests' recorders: one thread appends (a recorder's audio or reader
// thread, into a buffer sized up front, so it never allocates) and the test reads what has come so far.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <vector>

class MemoryRecording
{
public:
    // Starts over at the beginning of the buffer.
    void restart() { written.store (0); }

    // How many samples, and which, have been recorded since the last restart.
    size_t recordedSamples() const { return written.load(); }
    std::vector<float> recording() const
    {
        return {buffer.begin(), buffer.begin() + (std::ptrdiff_t) written.load()};
    }

protected:
    // Before the first append.
    void allocate (size_t samples) { buffer.assign (samples, 0.0f); }

    // Appends every `stride`-th of `count * stride` samples (one channel of interleaved frames), as far as
    // the buffer reaches.
    void append (const float* samples, size_t count, size_t stride = 1)
    {
        const auto start = written.load();
        const auto taken = std::min (count, buffer.size() - start);
        for (size_t i = 0; i < taken; ++i)
            buffer[start + i] = samples[i * stride];
        written.store (start + taken);
    }

private:
    std::vector<float> buffer;
    std::atomic<size_t> written{0};
};
