#include "voice/SpectrumTablesExchange.h"

SpectrumTablesExchange::SpectrumTablesExchange()
{
    for (auto& slot : slots)
        slot.playing = &VoiceKernels::spectrumTables();
}

void SpectrumTablesExchange::publish (const ToneProfile* profile)
{
    auto& slot = slots[(size_t) writing];
    // Without a profile the voice reads the shared fitted tables themselves, exactly as it always has.
    if (profile == nullptr || profile->isNeutral())
        slot.playing = &VoiceKernels::spectrumTables();
    else
    {
        slot.tables = VoiceKernels::spectrumTablesFor (*profile);
        slot.playing = &slot.tables;
    }
    // Release: the slot's contents are complete before the reader can take it.
    writing = middle.exchange (writing | freshFlag, std::memory_order_acq_rel) & indexMask;
}

const VoiceKernels::SpectrumTables& SpectrumTablesExchange::latest()
{
    if ((middle.load (std::memory_order_acquire) & freshFlag) != 0)
        reading = middle.exchange (reading, std::memory_order_acq_rel) & indexMask;
    return *slots[(size_t) reading].playing;
}
