#pragma once

// Hands a tuning table from the message thread, where a scale or map is loaded, to the audio thread:
// three slots passed round through one atomic (a triple buffer), as the tone tables are, so neither
// side waits, locks or allocates, and neither sees a slot the other is filling. One writer thread
// (publish) and one reader thread (takeNew).

#include "voice/TuningTable.h"

#include <array>
#include <atomic>

class TuningExchange
{
public:
    // Writer: `table` becomes the latest.
    void publish (const TuningTable& table)
    {
        slots[(size_t) writing] = table;
        // Release: the slot is complete before the reader can take it.
        writing = middle.exchange (writing | freshFlag, std::memory_order_acq_rel) & indexMask;
    }

    // Reader: copies a table published since the last call into `table` and returns true; otherwise
    // leaves `table` (and the retuning MIDI has done in it) alone.
    bool takeNew (TuningTable& table)
    {
        if ((middle.load (std::memory_order_acquire) & freshFlag) == 0)
            return false;
        reading = middle.exchange (reading, std::memory_order_acq_rel) & indexMask;
        table = slots[(size_t) reading];
        return true;
    }

private:
    static constexpr int indexMask = 3;
    static constexpr int freshFlag = 4; // set in `middle` when it holds a table the reader has not taken

    std::array<TuningTable, 3> slots;
    std::atomic<int> middle{1};
    int writing = 0; // the writer's own slot
    int reading = 2; // the reader's own slot
};
