#pragma once

// A fitted tone as offsets in dB on the voice's tables: the base envelope and its dynamics slope at the
// envelope's breakpoints, the six lowest harmonics' base corrections, and the noise bands' base levels.
// Plain data made by the fit; any thread.

#include "voice/ReedBoreVoiceTables.h"

#include <array>

namespace fit
{
struct ToneOffsets
{
    std::array<float, ReedBoreVoiceTables::numBreakpoints> envelopeOffsetDb{};      // on baseEnvelopeDb
    std::array<float, ReedBoreVoiceTables::numBreakpoints> dynamicsSlopeOffsetDb{}; // on dynamicsSlopeDb
    std::array<float, ReedBoreVoiceTables::numLowHarmonics> lowHarmonicOffsetDb{};  // on the base row
    std::array<float, ReedBoreVoiceTables::numNoiseBands> noiseOffsetDb{};          // on noiseBaseDb

    ToneOffsets& operator+= (const ToneOffsets& other);
    bool operator== (const ToneOffsets&) const = default;
};

inline ToneOffsets& ToneOffsets::operator+= (const ToneOffsets& other)
{
    for (size_t i = 0; i < envelopeOffsetDb.size(); ++i)
    {
        envelopeOffsetDb[i] += other.envelopeOffsetDb[i];
        dynamicsSlopeOffsetDb[i] += other.dynamicsSlopeOffsetDb[i];
    }
    for (size_t i = 0; i < lowHarmonicOffsetDb.size(); ++i)
        lowHarmonicOffsetDb[i] += other.lowHarmonicOffsetDb[i];
    for (size_t i = 0; i < noiseOffsetDb.size(); ++i)
        noiseOffsetDb[i] += other.noiseOffsetDb[i];
    return *this;
}
} // namespace fit
