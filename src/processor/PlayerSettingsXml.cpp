#include "processor/PlayerSettingsXml.h"

#include "io/XmlGate.h"
#include "processor/TuningChoice.h"

#include <charconv>
#include <cmath>

namespace
{
// The shortest text that reads back as the same number.
template <typename Number> juce::String numberText (Number value)
{
    char text[40];
    const auto end = std::to_chars (text, text + sizeof (text), value).ptr;
    return juce::String (text, (size_t) (end - text));
}

juce::String utf8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

// A value as its row holds it, within the row's range: a float field rounds to a float first, so a
// saved end of a float range (0.9, 0.1) reads back as the very end rather than just beyond it.
double inField (const PlayerSettingField& row, double value)
{
    return row.kind == SettingKind::real ? (double) (float) value : value;
}

// The whole text as one number of the row's kind within its range, read by the outside-text door
// ("1e999", "nan", "0.5x", " 1" and "" are refused rather than half-read).
std::optional<double> readNumber (const PlayerSettingField& row, const juce::String& text)
{
    if (text != text.trim())
        return std::nullopt; // the program writes no blanks around a number
    const auto read = XmlGate::readNumber (text);
    if (!read.has_value())
        return std::nullopt;
    const double value = inField (row, *read);
    if (!(value >= inField (row, row.min) && value <= inField (row, row.max)))
        return std::nullopt;
    if ((row.kind == SettingKind::whole || row.kind == SettingKind::flag) && value != std::floor (value))
        return std::nullopt;
    return value;
}

// A number as it is saved: held within its range (a value that is not a number saves as the lowest).
juce::var savedNumber (const PlayerSettingField& row, double value)
{
    const double kept = std::isfinite (value) ? juce::jlimit (row.min, row.max, value) : row.min;
    switch (row.kind)
    {
        case SettingKind::flag:
            return kept != 0.0 ? 1 : 0;
        case SettingKind::whole:
            return (int) kept;
        case SettingKind::real:
            return numberText ((float) kept);
        case SettingKind::seconds:
            return numberText (kept);
        case SettingKind::word:
        case SettingKind::text:
        case SettingKind::path:
            break;
    }
    return {};
}

// Whether a field holds its default value.
bool atDefault (const PlayerSettingField& row, const PlayerSettings& settings)
{
    static const PlayerSettings defaults;
    return row.isNumber() ? row.number (settings) == row.number (defaults)
                          : row.text (settings) == row.text (defaults);
}

} // namespace

void PlayerSettingsXml::write (const PlayerSettings& settings, juce::ValueTree& root)
{
    auto kept = settings;
    if (!kept.wind.isValid())
        kept.wind = WindSettings{};
    const bool withRecording = !kept.referencePath.empty();

    for (const auto& row : playerSettingFields)
    {
        const juce::Identifier name (row.name);
        const bool written = [&]
        {
            switch (row.saved)
            {
                case WhenSaved::always:
                    return true;
                case WhenSaved::unlessDefault:
                    return !atDefault (row, kept);
                case WhenSaved::keptAtDefault:
                    return !atDefault (row, kept) || root.hasProperty (name);
                case WhenSaved::withRecording:
                    return withRecording;
            }
            return true;
        }();
        if (!written)
            root.removeProperty (name, nullptr);
        else if (row.isNumber())
            root.setProperty (name, savedNumber (row, row.number (kept)), nullptr);
        else
            root.setProperty (name, utf8 (row.text (kept)), nullptr);
    }
}

std::optional<SavedPlayerSettings> PlayerSettingsXml::read (const juce::XmlElement& root,
                                                            juce::String* reason)
{
    const auto refuse = [reason] (const juce::String& why) -> std::optional<SavedPlayerSettings>
    {
        if (reason != nullptr)
            *reason = why;
        return std::nullopt;
    };
    const auto unreadable = [&refuse] (const char* name)
    { return refuse (juce::String ("it holds a value this version does not read: ") + name); };

    SavedPlayerSettings saved;
    auto& settings = saved.settings;
    for (size_t i = 0; i < playerSettingFields.size(); ++i)
    {
        const auto& row = playerSettingFields[i];
        saved.named[i] = root.hasAttribute (row.name);
        if (!saved.named[i])
            continue;
        const auto text = root.getStringAttribute (row.name);
        if (row.isNumber())
        {
            const auto value = readNumber (row, text);
            if (!value.has_value())
                return unreadable (row.name);
            row.setNumber (settings, *value);
            continue;
        }
        // Only a full path: a relative one would be read against whatever folder the host runs in.
        if (row.kind == SettingKind::path &&
            (text.length() > PlayerSettings::maxPathLength || !juce::File::isAbsolutePath (text)))
            return unreadable (row.name);
        if ((text.isEmpty() && row.emptyRefused) || !row.setText (settings, text.toStdString()))
        {
            if (row.kind == SettingKind::word && juce::String (row.name) == breathSourceProperty)
                return refuse ("unknown breath source \"" + text.substring (0, 40) + "\"");
            return unreadable (row.name);
        }
    }

    if (!settings.wind.isValid())
        return unreadable ("the breath response's full below its start"); // each value in range
    // A tuning in the state must read as the tuning door reads its files.
    if (!TuningChoice::read (utf8 (settings.tuningScale), utf8 (settings.tuningKeyboardMap)).has_value())
        return unreadable ("the tuning");
    return saved;
}
