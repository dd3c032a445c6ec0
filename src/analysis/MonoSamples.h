#pragma once

// The samples of one channel of a take, read by position. A short take stays in memory; a long one
// moves to a temporary file once it passes `spillAfterSamples` and is read back through a small cache
// of pages, so half an hour costs a few megabytes instead of hundreds; the file goes with the take,
// or with the process however it ends. Filled by `append` and read by index; any
// thread, one at a time (a read moves the cache).

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace analysis
{
class MonoSamples
{
public:
    static constexpr size_t pageSamples = size_t{1} << 16; // 1.4 s at 48 kHz
    static constexpr size_t cachedPages = 64;              // 16 MB of pages, 87 s at 48 kHz
    // About 87 s at 48 kHz (16 MB): anything the fit or the demo usually listens to stays in memory.
    static constexpr size_t defaultSpillAfterSamples = size_t{1} << 22;

    // Filled by `append`; kept in memory up to `spillAfterSamples`, in a temporary file beyond it.
    MonoSamples();
    explicit MonoSamples (size_t spillAfterSamples);
    // Held in memory, whatever their number.
    explicit MonoSamples (std::vector<float> held);
    MonoSamples (MonoSamples&& other) noexcept;
    MonoSamples& operator= (MonoSamples&& other) noexcept;
    ~MonoSamples();

    // Adds samples at the end. False when the temporary file would not take them (a full disk):
    // `problem` then says why. Where no temporary file can be made at all, they stay in memory.
    bool append (const float* samples, size_t count);

    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    bool inTemporaryFile() const { return spill != nullptr; }

    // The sample at `index` (below size()). The page last read answers without a look-up, so reading
    // in order, or around one place, costs what indexing a vector does.
    float operator[] (size_t index) const
    {
        const size_t offset = index - pageStart; // wraps past pageLength for an index before the page
        return offset < pageLength ? page[offset] : readThroughCache (index);
    }

    // Samples [start, start + n) into `out`; the span lies inside size().
    void copy (size_t start, size_t n, float* out) const;

    // Why the samples could not be kept or read back; empty while all is well. A sample that could not
    // be read back reads as 0.
    const std::string& problem() const { return trouble; }

private:
    struct Spill; // the temporary file and its cache of pages

    float readThroughCache (size_t index) const;
    void pointAtHeld() const;
    bool moveToTemporaryFile();

    size_t count = 0;
    size_t spillAfter = defaultSpillAfterSamples;
    std::vector<float> held;      // the samples while in memory
    std::unique_ptr<Spill> spill; // once in the temporary file
    mutable std::string trouble;

    // The page the last read found: held samples are one page from 0.
    mutable const float* page = nullptr;
    mutable size_t pageStart = 0;
    mutable size_t pageLength = 0;

    JUCE_DECLARE_NON_COPYABLE (MonoSamples)
};
} // namespace analysis
