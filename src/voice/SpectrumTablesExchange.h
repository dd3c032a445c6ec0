#pragma once

// Hands the voice's spectral tables from the message thread, where a tone profile is set, to the audio
// thread, which plays them: three slots passed round through one atomic (a triple buffer), so the writer
// never waits, the reader never waits, locks or allocates, and neither ever sees a slot the other is
// filling. One writer thread (publish) and one reader thread (latest).

#include "voice/ToneProfile.h"
#include "voice/VoiceKernels.h"

#include <array>
#include <atomic>

class SpectrumTablesExchange
{
public:
    SpectrumTablesExchange();

    // Writer: builds the tables for `profile` (the fitted tables when null or neutral) in a free slot and
    // makes them the latest.
    void publish (const ToneProfile* profile);

    // Reader: the latest tables published, the fitted ones before any. Valid until the next call.
    const VoiceKernels::SpectrumTables& latest();

private:
    struct Slot
    {
        VoiceKernels::SpectrumTables tables;
        const VoiceKernels::SpectrumTables* playing = nullptr; // &tables, or the shared fitted tables
    };

    static constexpr int indexMask = 3;
    static constexpr int freshFlag = 4; // set in `middle` when it holds tables the reader has not taken

    std::array<Slot, 3> slots;
    std::atomic<int> middle{1};
    int writing = 0; // the writer's own slot
    int reading = 2; // the reader's own slot
};
