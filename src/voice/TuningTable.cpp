#include "voice/TuningTable.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int a4Note = 69;
constexpr double centsPerSemitone = 100.0;
constexpr double semitonesPerOctave = 12.0;

// Division rounding toward minus infinity, so keys below the middle note fall into the repetition below.
int floorDivide (int value, int divisor)
{
    const int quotient = value / divisor;
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

// Cents above the unison of scale degree `degree`, any whole number: the degrees beyond the last one go
// on in the next period, those below 0 in the period beneath.
double degreeCents (const ScaleDefinition& scale, int degree)
{
    const int count = (int) scale.degreeCents.size();
    const int periods = floorDivide (degree, count);
    const int step = degree - periods * count;
    const double withinPeriod = step == 0 ? 0.0 : scale.degreeCents[(size_t) (step - 1)];
    return periods * scale.degreeCents.back() + withinPeriod;
}

// Cents above the middle note's unison of `key` under the map, or nothing for a key the map leaves
// unmapped. The map's first and last notes are not looked at here.
std::optional<double> keyCents (const ScaleDefinition& scale, const KeyboardMapDefinition& map, int key)
{
    const int offset = key - map.middleNote;
    if (map.size == 0)
        return degreeCents (scale, offset);

    const int repetition = floorDivide (offset, map.size);
    const int entry = offset - repetition * map.size;
    const int degree = entry < (int) map.mapping.size() ? map.mapping[(size_t) entry] : KeyboardMapDefinition::unmapped;
    if (degree == KeyboardMapDefinition::unmapped)
        return std::nullopt;
    const double repetitionCents =
        map.octaveDegree == 0 ? scale.degreeCents.back() : degreeCents (scale, map.octaveDegree);
    return repetition * repetitionCents + degreeCents (scale, degree);
}

bool refuse (std::string* reason, const std::string& why)
{
    if (reason != nullptr)
        *reason = why;
    return false;
}

bool isUsable (const ScaleDefinition& scale, const KeyboardMapDefinition& map, std::string* reason)
{
    if (scale.degreeCents.empty())
        return refuse (reason, "the scale has no degrees");
    if (!std::all_of (scale.degreeCents.begin(), scale.degreeCents.end(), [] (double c) { return std::isfinite (c); }))
        return refuse (reason, "a scale degree is not a finite number of cents");
    if (!(scale.degreeCents.back() > 0.0))
        return refuse (reason, "the scale's last degree, the period it repeats at, is not above the unison");

    const auto isKey = [] (int note) { return note >= 0 && note < TuningTable::numKeys; };
    if (map.size < 0 || (int) map.mapping.size() > std::max (map.size, 0))
        return refuse (reason, "the keyboard map holds more keys than its size");
    if (!isKey (map.firstNote) || !isKey (map.lastNote) || !isKey (map.middleNote) || !isKey (map.referenceNote))
        return refuse (reason, "a note of the keyboard map is not a MIDI note");
    if (!(std::isfinite (map.referenceHz) && map.referenceHz > 0.0))
        return refuse (reason, "the keyboard map's reference frequency is not above 0 Hz");
    if (map.octaveDegree < 0 || map.octaveDegree > (int) scale.degreeCents.size())
        return refuse (reason, "the keyboard map's octave degree " + std::to_string (map.octaveDegree) +
                                   " lies beyond the scale's " + std::to_string (scale.degreeCents.size()) +
                                   " degrees");
    if (map.size > 0 && map.octaveDegree != 0 && !(degreeCents (scale, map.octaveDegree) > 0.0))
        return refuse (reason, "the keyboard map's octave degree is not above the unison");
    for (const int degree : map.mapping)
        if (degree < KeyboardMapDefinition::unmapped)
            return refuse (reason, "the keyboard map names a negative degree");
    if (!keyCents (scale, map, map.referenceNote).has_value())
        return refuse (reason, "the keyboard map leaves its own reference note " + std::to_string (map.referenceNote) +
                                   " unmapped");
    return true;
}
} // namespace

TuningTable::TuningTable()
{
    for (int key = 0; key < numKeys; ++key)
    {
        pitches[(size_t) key] = (float) key;
        mapped[(size_t) key] = true;
    }
}

ScaleDefinition TuningTable::equalTemperamentScale()
{
    ScaleDefinition scale{"12-tone equal temperament", {}};
    for (int step = 1; step <= 12; ++step)
        scale.degreeCents.push_back (step * centsPerSemitone);
    return scale;
}

std::optional<TuningTable> TuningTable::build (const ScaleDefinition& scale, const KeyboardMapDefinition* map,
                                               std::string* reason)
{
    // Without a map, the keys run through the degrees one by one from middle C, with A4 at 440 Hz.
    const KeyboardMapDefinition linear;
    const auto& keys = map != nullptr ? *map : linear;
    if (!isUsable (scale, keys, reason))
        return std::nullopt;

    // The reference note sounds at the map's frequency, every key at its distance from it in cents.
    const double referenceCents = *keyCents (scale, keys, keys.referenceNote);
    const double referencePitch = a4Note + semitonesPerOctave * std::log2 (keys.referenceHz / concertA4Hz);

    TuningTable table;
    for (int key = 0; key < numKeys; ++key)
    {
        const auto cents = keyCents (scale, keys, key);
        const bool inRange = key >= keys.firstNote && key <= keys.lastNote;
        table.mapped[(size_t) key] = inRange && cents.has_value();
        if (!table.mapped[(size_t) key])
            continue;
        const double pitch = referencePitch + (*cents - referenceCents) / centsPerSemitone;
        table.pitches[(size_t) key] = (float) std::clamp (pitch, (double) lowestPitch, (double) highestPitch);
    }
    return table;
}

void TuningTable::setPitch (int key, float newPitch)
{
    if (!isKey (key) || !std::isfinite (newPitch))
        return;
    pitches[(size_t) key] = std::clamp (newPitch, lowestPitch, highestPitch);
    mapped[(size_t) key] = true;
}
