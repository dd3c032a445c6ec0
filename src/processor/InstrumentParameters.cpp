/*
 * Turns each row of the two parameter tables into a JUCE parameter, with its range, its default
 * and the conversions between value and text. layout() runs through the knob table and then the
 * playing table, and the overload of make() chosen by the row's type builds each one. The
 * parameters keep copies of the numbers they need, not references to the row.
 */
#include "processor/InstrumentParameters.h"

#include <cmath>

namespace
{
// Every parameter's range is continuous and, unless its row asks otherwise, linear.
constexpr float continuousInterval = 0.0f;
constexpr float linearSkew = 1.0f;
// A skewed range puts the default at this fraction of the knob's travel.
constexpr float defaultTravelPosition = 0.5f;
// The plug-in version the parameters came with: the four were there from the first, the playing
// controls came with the second.
constexpr int parameterVersion = 1;
constexpr int playingParameterVersion = 2;

juce::String textFromValue (float value, int decimals, const char* suffix)
{
    return juce::String (value, decimals) + suffix;
}

// Drops units and spaces before parsing, so "-3.5 dB" reads as -3.5; text without any digits gives
// 0.
float valueFromText (const juce::String& text)
{
    return text.retainCharacters ("0123456789.-").getFloatValue();
}

} // namespace

std::unique_ptr<juce::RangedAudioParameter> InstrumentParameters::make (const ParameterSpec& row)
{
    juce::NormalisableRange<float> range (row.min, row.max, continuousInterval, linearSkew);
    // JUCE raises the linear proportion to the power of the skew, so this solves p ^ skew = 0.5
    // for the default's proportion p. With a range of 0 to 10 and a default of 2.5, p is 0.25 and
    // the skew 0.5. The default must lie strictly between min and max, or a logarithm becomes
    // infinite or the divisor zero.
    if (row.putsDefaultAtMidTravel())
        range.skew = std::log (defaultTravelPosition) / std::log ((row.defaultValue - row.min) / (row.max - row.min));

    const auto decimals = (int) row.decimals;
    // The lambda below captures the pointer, not the characters, so the suffix text must outlive
    // the parameter.
    const auto* suffix = row.suffix;
    const auto attributes =
        juce::AudioParameterFloatAttributes()
            .withStringFromValueFunction ([decimals, suffix] (float value, int)
                                          { return textFromValue (value, decimals, suffix); })
            .withValueFromStringFunction ([] (const juce::String& text) { return valueFromText (text); });

    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID (row.id, parameterVersion), row.name, range,
                                                        row.defaultValue, attributes);
}

std::unique_ptr<juce::RangedAudioParameter> InstrumentParameters::make (const PlayingParameterSpec& row)
{
    const juce::ParameterID id (row.id, playingParameterVersion);
    if (row.isChoice())
    {
        juce::StringArray options;
        // Each note in the row must be one findKeyswitch() knows, as its result is dereferenced at
        // once.
        for (const int note : row.choiceNotes)
            options.add (findKeyswitch (note)->name);
        // For a choice the default is an index into `options`, not a note number.
        return std::make_unique<juce::AudioParameterChoice> (id, row.name, options, (int) row.defaultValue);
    }
    const auto decimals = (int) row.decimals;
    const auto attributes =
        juce::AudioParameterFloatAttributes()
            .withStringFromValueFunction ([decimals] (float value, int) { return textFromValue (value, decimals, ""); })
            .withValueFromStringFunction ([] (const juce::String& text) { return valueFromText (text); });
    return std::make_unique<juce::AudioParameterFloat> (
        id, row.name, juce::NormalisableRange<float> (row.min, row.max, continuousInterval, linearSkew),
        row.defaultValue, attributes);
}

juce::AudioProcessorValueTreeState::ParameterLayout InstrumentParameters::layout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& row : parameterTable)
        layout.add (make (row));
    for (const auto& row : playingParameterTable)
        layout.add (make (row));
    return layout;
}
