#pragma once

// A player's own tone: offsets in dB on the voice's fitted tables, a name, and the playing settings a fit
// found. Plain data, made and checked on the message thread; the audio thread only ever sees the voice
// tables built from it (SpectrumTablesExchange).

#include "voice/ReedBoreVoiceTables.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>

struct ToneProfile
{
    static constexpr std::size_t maxNameBytes = 120; // UTF-8 bytes; a name, not a document
    static constexpr float maxOffsetDb = 40.0f;      // beyond this an offset is damage, not a tone

    // The settings a fit found beside the tone; each is set only when the fit found it.
    struct FittedSettings
    {
        std::optional<float> a4Hz;
        std::optional<float> modWheelScale; // how far the wheel's travel is stretched
        std::optional<float> vibratoAmount;
        std::optional<float> vibratoSpeed;
        std::optional<int> attackType; // the articulation's attack row
        bool operator== (const FittedSettings&) const = default;
    };

    std::string name;
    std::array<float, ReedBoreVoiceTables::numBreakpoints> envelopeOffsetDb{};      // on baseEnvelopeDb
    std::array<float, ReedBoreVoiceTables::numBreakpoints> dynamicsSlopeOffsetDb{}; // on dynamicsSlopeDb
    std::array<float, ReedBoreVoiceTables::numLowHarmonics> lowHarmonicOffsetDb{};  // on the base row
    std::array<float, ReedBoreVoiceTables::numNoiseBands> noiseOffsetDb{};          // on noiseBaseDb
    FittedSettings fitted;

    // Nothing when every offset is a finite number within maxOffsetDb and the name fits; otherwise a
    // one-line reason.
    std::optional<std::string> problem() const;

    // True when every offset is zero: the voice sounds exactly as without a profile.
    bool isNeutral() const;

    bool operator== (const ToneProfile&) const = default;
};
