/*
 * Checks a tone profile's values and tells whether it alters the tone. The helpers return nothing
 * when a value passes and a one-line reason when it does not; problem() hands back the first
 * reason it meets, so the order of its checks decides which one is reported. Ranges such as
 * 12..120 stand as plain text in the messages, so a changed limit needs its message changed too.
 */
#include "voice/ToneProfile.h"

#include <cmath>

namespace
{
// Positions are reported from 1, so a bad offsets[0] reads "offset 1 of the envelope".
template <std::size_t size>
std::optional<std::string> offsetProblem (const std::array<float, size>& offsets, const std::string& table)
{
    for (std::size_t i = 0; i < size; ++i)
        if (!(std::abs (offsets[i]) <= ToneProfile::maxOffsetDb)) // NaN fails too
            return std::string ("offset ") + std::to_string (i + 1) + " of the " + table +
                   " is not a number within +-40 dB";
    return std::nullopt;
}

// Negative zero counts as zero; NaN compares unequal to it and so counts as an offset.
template <std::size_t size>
bool allZero (const std::array<float, size>& offsets)
{
    for (const float offset : offsets)
        if (offset != 0.0f)
            return false;
    return true;
}

bool within (float value, float lo, float hi)
{
    return value >= lo && value <= hi; // NaN fails
}

std::optional<std::string> anchorProblem (const ToneProfile::RegisterAnchor& anchor, std::size_t index)
{
    // Appended to each table's name, so index 1 gives "envelope of anchor 2".
    const std::string which = " of anchor " + std::to_string (index + 1);
    if (!within (anchor.note, ToneProfile::lowestAnchorNote, ToneProfile::highestAnchorNote))
        return "the note" + which + " is not a note within 12..120";
    if (auto p = offsetProblem (anchor.envelopeOffsetDb, "envelope" + which))
        return p;
    if (auto p = offsetProblem (anchor.dynamicsSlopeOffsetDb, "dynamics slope" + which))
        return p;
    if (auto p = offsetProblem (anchor.lowHarmonicOffsetDb, "low harmonics" + which))
        return p;
    if (auto p = offsetProblem (anchor.noiseOffsetDb, "noise bands" + which))
        return p;
    if (auto p = offsetProblem (anchor.oddEvenDb, "odd/even balance" + which))
        return p;
    if (!within (anchor.topRollOffDbPerOctave, 0.0f, ToneProfile::maxTopRollOffDbPerOctave))
        return "the roll-off" + which + " is not within 0..80 dB per octave";
    if (!within (anchor.levelWanderDb, 0.0f, ToneProfile::maxLevelWanderDb))
        return "the level wander" + which + " is not within 0..4 dB";
    return std::nullopt;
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
    if (auto p = offsetProblem (noiseOffsetDb, "noise bands"))
        return p;
    if (anchors.size() > maxAnchors)
        return "the profile has " + std::to_string (anchors.size()) + " pitch anchors, more than " +
               std::to_string (maxAnchors);
    for (std::size_t i = 0; i < anchors.size(); ++i)
    {
        if (auto p = anchorProblem (anchors[i], i))
            return p;
        // One comparison enforces both order and spacing: 60 then 60.5 gives 0.5 and 60 then 59
        // gives -1, both refused. Both notes have already passed the range check, so neither is
        // NaN here.
        if (i > 0 && !(anchors[i].note - anchors[i - 1].note >= closestAnchorsSemitones))
            return "anchor " + std::to_string (i + 1) + " is not a semitone or more above the one before";
    }
    if (!within (attackTimeScale, minTimeScale, maxTimeScale))
        return std::string ("the attack time scale is not within 0.1..10");
    if (!within (onsetBrightnessScale, 0.0f, maxOnsetBrightnessScale))
        return std::string ("the onset brightness scale is not within 0..4");
    return std::nullopt;
}

bool ToneProfile::usesSecondVersion() const
{
    // The scales are compared exactly with their defaults, so 1.001 already counts.
    return !anchors.empty() || attackTimeScale != 1.0f || onsetBrightnessScale != 1.0f;
}

bool ToneProfile::isNeutral() const
{
    // One anchor makes a profile non-neutral even if its values are all defaults. The name and
    // fitted settings do not count. SpectrumTablesExchange::publish relies on this answer to
    // choose the shared tables.
    return allZero (envelopeOffsetDb) && allZero (dynamicsSlopeOffsetDb) && allZero (lowHarmonicOffsetDb) &&
           allZero (noiseOffsetDb) && !usesSecondVersion();
}
