// The tuning door under libFuzzer. Any bytes must give either a reason, or a scale and a keyboard map
// the tuning table can trust: degrees finite and in range, notes within MIDI, and a table of finite
// pitches within its bounds. A form feed (which no tuning file holds) splits an input into a scale
// and a map, so both are built into a table together. The normal tests run the committed corpus and
// regressions through this same entry point.

#include "io/ScalaFileReader.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace
{
void require (bool condition, const char* what)
{
    if (!condition)
    {
        std::fprintf (stderr, "tuning reader: %s\n", what);
        std::abort();
    }
}

void checkScale (const ScaleDefinition& scale)
{
    require (!scale.degreeCents.empty() && (int) scale.degreeCents.size() <= ScalaFileReader::maxDegrees,
             "the degree count is out of range");
    for (const double cents : scale.degreeCents)
        require (std::isfinite (cents) && std::abs (cents) <= ScalaFileReader::maxDegreeCents, "a degree is out of range");
    require (scale.degreeCents.back() > 0.0, "the period is not above the unison");
}

void checkMap (const KeyboardMapDefinition& map)
{
    const auto isKey = [] (int note) { return note >= 0 && note < TuningTable::numKeys; };
    require (isKey (map.firstNote) && isKey (map.lastNote) && isKey (map.middleNote) && isKey (map.referenceNote),
             "a note is beyond MIDI");
    require (map.firstNote <= map.lastNote, "the first note lies above the last");
    require (std::isfinite (map.referenceHz) && map.referenceHz > 0.0, "the reference frequency is not above 0");
    require (map.size >= 0 && (int) map.mapping.size() <= map.size, "the mapping is longer than its size");
}

void checkTable (const ScaleDefinition& scale, const KeyboardMapDefinition* map)
{
    const auto table = TuningTable::build (scale, map);
    if (!table.has_value())
        return;
    for (int key = 0; key < TuningTable::numKeys; ++key)
    {
        const float pitch = table->pitch (key);
        require (std::isfinite (pitch) && pitch >= TuningTable::lowestPitch && pitch <= TuningTable::highestPitch,
                 "a pitch is out of range");
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes (reinterpret_cast<const char*> (data), size);

    if (const auto text = ScalaFileReader::asText (bytes))
    {
        if (const auto scale = ScalaFileReader::readScale (*text))
        {
            checkScale (*scale);
            checkTable (*scale, nullptr);
        }
        if (const auto map = ScalaFileReader::readKeyboardMap (*text))
        {
            checkMap (*map);
            checkTable (TuningTable::equalTemperamentScale(), &*map);
        }
    }

    const auto split = bytes.find ('\f');
    if (split == std::string_view::npos)
        return 0;
    const auto scaleText = ScalaFileReader::asText (bytes.substr (0, split));
    const auto mapText = ScalaFileReader::asText (bytes.substr (split + 1));
    if (!scaleText.has_value() || !mapText.has_value())
        return 0;
    const auto scale = ScalaFileReader::readScale (*scaleText);
    const auto map = ScalaFileReader::readKeyboardMap (*mapText);
    if (scale.has_value() && map.has_value())
        checkTable (*scale, &*map);
    return 0;
}
