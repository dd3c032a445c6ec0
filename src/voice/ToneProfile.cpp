/*
 * Checks a tone profile and tells whether it changes the voice's tables. problem() stops at the
 * first fault, name before offsets; isNeutral() tests the same four offset tables but ignores the
 * name and fitted settings.
 */
#include "voice/ToneProfile.h"

#include <cmath>

namespace
{
template <std::size_t size>
std::optional<std::string> offsetProblem (const std::array<float, size>& offsets, const char* table)
{
    // Exactly 40 dB passes, infinity fails, and the reported position counts from 1.
    for (std::size_t i = 0; i < size; ++i)
        if (!(std::abs (offsets[i]) <= ToneProfile::maxOffsetDb)) // NaN fails too
            return std::string ("offset ") + std::to_string (i + 1) + " of the " + table +
                   " is not a number within +-40 dB";
    return std::nullopt;
}

template <std::size_t size>
bool allZero (const std::array<float, size>& offsets)
{
    // An exact comparison: -0.0 counts as zero, while a tiny offset or NaN does not.
    for (const float offset : offsets)
        if (offset != 0.0f)
            return false;
    return true;
}
} // namespace

std::optional<std::string> ToneProfile::problem() const
{
    if (name.size() > maxNameBytes)
        return "the name is longer than " + std::to_string (maxNameBytes) + " bytes";
    if (auto p = offsetProblem (envelopeOffsetDb, "envelope"))
        return p;
    if (auto p = offsetProblem (dynamicsSlopeOffsetDb, "dynamics slope"))
        return p;
    if (auto p = offsetProblem (lowHarmonicOffsetDb, "low harmonics"))
        return p;
    return offsetProblem (noiseOffsetDb, "noise bands");
}

bool ToneProfile::isNeutral() const
{
    return allZero (envelopeOffsetDb) && allZero (dynamicsSlopeOffsetDb) && allZero (lowHarmonicOffsetDb) &&
           allZero (noiseOffsetDb);
}
