#pragma once

// The values each articulation choice puts into the voice's settings record: one attack preset per
// attack type, the vibrato of "Auto" and "Fast", and the trill shape of "Continuous" and "Once". The
// first of each pair is the record's own default, so "Swell", "Auto" and "Continuous" change nothing.

#include "engine/ArticulationChoice.h"
#include "voice/ArticulationSettings.h"

#include <array>
#include <cstdint>

struct AttackPreset
{
    float attackMs, attackCurve, scoopCents, scoopMs, attackNoise, releaseMs;
};

struct VibratoPreset
{
    float vibRateHz, vibDepthCents, vibDelayMs, vibFadeMs;
};

struct TrillShapePreset
{
    std::int32_t trillRepeats;
    float trillDelayMs, trillHoldMs, trillDipDb, trillAccentDb, trillLevelFloor, trillBrightDb;
};

namespace articulationPresets
{
inline constexpr ArticulationSettings defaults{};

// Indexed by AttackType.
inline constexpr std::array<AttackPreset, 3> attacks{{
    {defaults.attackMs, defaults.attackCurve, defaults.scoopCents, defaults.scoopMs, defaults.attackNoise,
     defaults.releaseMs},                        // "Swell"
    {250.0f, -0.4f, 25.0f, 350.0f, 0.1f, 250.0f}, // "Soft"
    {60.0f, 0.0f, 0.0f, defaults.scoopMs, 0.5f, 120.0f}, // "Short": no scoop, so its time stays
}};

inline constexpr VibratoPreset normalVibrato{defaults.vibRateHz, defaults.vibDepthCents, defaults.vibDelayMs,
                                             defaults.vibFadeMs};
inline constexpr VibratoPreset fastVibrato{4.9f, 17.0f, 200.0f, 300.0f};

inline constexpr TrillShapePreset continuousTrill{1000,
                                                  defaults.trillDelayMs,
                                                  defaults.trillHoldMs,
                                                  defaults.trillDipDb,
                                                  defaults.trillAccentDb,
                                                  defaults.trillLevelFloor,
                                                  defaults.trillBrightDb};
// "Once": one slower, more accented trill figure.
inline constexpr TrillShapePreset onceTrill{1, 160.0f, 66.0f, 4.5f, 5.0f, 0.875f, 13.0f};
} // namespace articulationPresets

// The settings record for a choice, before the editor's speed and amount factors and the tuning.
// An attack type outside the table keeps the defaults.
inline ArticulationSettings settingsForChoice (const ArticulationChoice& choice)
{
    ArticulationSettings s;

    if (choice.articulationType >= 0 && choice.articulationType < (std::int32_t) articulationPresets::attacks.size())
    {
        const auto& attack = articulationPresets::attacks[(size_t) choice.articulationType];
        s.attackMs = attack.attackMs;
        s.attackCurve = attack.attackCurve;
        s.scoopCents = attack.scoopCents;
        s.scoopMs = attack.scoopMs;
        s.attackNoise = attack.attackNoise;
        s.releaseMs = attack.releaseMs;
    }

    const auto& vibrato = choice.fastVibrato ? articulationPresets::fastVibrato : articulationPresets::normalVibrato;
    s.vibRateHz = vibrato.vibRateHz;
    s.vibDepthCents = vibrato.vibDepthCents;
    s.vibDelayMs = vibrato.vibDelayMs;
    s.vibFadeMs = vibrato.vibFadeMs;

    s.trillSemitones = (float) choice.trillInterval;
    const auto& trill = choice.trillContinuous ? articulationPresets::continuousTrill : articulationPresets::onceTrill;
    s.trillRepeats = trill.trillRepeats;
    s.trillDelayMs = trill.trillDelayMs;
    s.trillHoldMs = trill.trillHoldMs;
    s.trillDipDb = trill.trillDipDb;
    s.trillAccentDb = trill.trillAccentDb;
    s.trillLevelFloor = trill.trillLevelFloor;
    s.trillBrightDb = trill.trillBrightDb;

    return s;
}
