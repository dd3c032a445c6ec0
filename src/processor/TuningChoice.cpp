/*
 * Turns scale and keyboard map texts into a playable tuning, or a refusal with a reason. File text
 * comes in through fileText, and read then parses the scale, parses the map, builds the table from
 * both and picks the display name, stopping at the first step that fails.
 */
#include "processor/TuningChoice.h"

#include "io/ScalaFileReader.h"

namespace
{
// Returning nullopt_t lets one helper serve both optional return types here.
std::nullopt_t refuse (juce::String* reason, const juce::String& why)
{
    if (reason != nullptr)
        *reason = why;
    return std::nullopt;
}
} // namespace

std::optional<TuningChoice> TuningChoice::read (const juce::String& scaleText, const juce::String& keyboardMapText,
                                                juce::String* reason)
{
    TuningChoice choice;
    // With neither text given, the table stays as default-constructed and build is not called.
    if (scaleText.isEmpty() && keyboardMapText.isEmpty())
        return choice;

    std::string why;
    auto scale = TuningTable::equalTemperamentScale();
    if (scaleText.isNotEmpty())
    {
        const auto read = ScalaFileReader::readScale (scaleText.toStdString(), &why);
        if (!read.has_value())
            return refuse (reason, "the scale is refused: " + juce::String (why));
        scale = *read;
    }

    std::optional<KeyboardMapDefinition> map;
    if (keyboardMapText.isNotEmpty())
    {
        map = ScalaFileReader::readKeyboardMap (keyboardMapText.toStdString(), &why);
        if (!map.has_value())
            return refuse (reason, "the keyboard map is refused: " + juce::String (why));
    }

    // A null map pointer tells build that no map was given; a map without a scale is laid over
    // twelve equal steps.
    const auto table = TuningTable::build (scale, map.has_value() ? &*map : nullptr, &why);
    if (!table.has_value())
        return refuse (reason, juce::String (why));

    choice.scaleText = scaleText;
    choice.keyboardMapText = keyboardMapText;
    choice.table = *table;
    // A scale of 19 degrees with an empty description shows as "19-note scale".
    if (scaleText.isEmpty())
        choice.name = juce::String (equalTemperamentName) + ", keyboard map";
    else if (!scale.description.empty())
        choice.name = juce::String::fromUTF8 (scale.description.c_str());
    else
        choice.name = juce::String ((int) scale.degreeCents.size()) + "-note scale";
    return choice;
}

std::optional<juce::String> TuningChoice::fileText (const juce::File& file, juce::String* reason)
{
    std::string why;
    const auto text = ScalaFileReader::readTextFile (file, &why);
    if (!text.has_value())
        return refuse (reason, juce::String (why));
    return juce::String::fromUTF8 (text->data(), (int) text->size());
}
