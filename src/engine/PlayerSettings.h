#pragma once

// Everything the player sets beside the host parameters, as one plain value: the articulation, the
// "Settings" sliders, the wind set-up and its breath source, the tuning, the MIDI input's kind and
// learned controllers, and the reference recording with its A-B loop. `playerSettingFields` is the one
// table of their saved names, ranges, defaults and save rules that the state's serialiser loops over.
// No framework; any thread may hold a copy.

#include "engine/ArticulationChoice.h"
#include "engine/BreathSource.h"
#include "engine/MidiLearn.h"
#include "engine/WindSettings.h"
#include "voice/ToneProfile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

struct PlayerSettings
{
    // A slider's travel; a saved value outside it is refused.
    struct Range
    {
        float min, max;
    };
    static constexpr Range modWheelRange{0.0f, 1.0f};
    static constexpr Range vibratoAmountRange{0.0f, 2.0f};
    static constexpr Range vibratoSpeedRange{0.5f, 1.5f};
    static constexpr Range trillSpeedRange{0.5f, 1.5f};

    // Loop points beyond the longest recording the player accepts cannot belong to one.
    static constexpr double maxLoopSeconds = 24.0 * 3600.0;
    // Longer than any path a file system hands out.
    static constexpr int maxPathLength = 4096;
    // Longer than the text of every controller learned for every target.
    static constexpr int maxControllersTextLength = 1000;

    ArticulationChoice articulation;
    float modWheel = 0.45f;
    float vibratoAmount = 1.0f;
    float vibratoSpeed = 1.0f;
    float trillSpeed = 1.0f;

    // The wind player's breath response, bend range and transposition, and the input that blows.
    WindSettings wind;
    BreathSource breathSource = BreathSource::modWheel;

    // The tuning, as the UTF-8 texts of its two files: no scale is equal temperament, no map the keys
    // laid out from middle C.
    std::string tuningScale;
    std::string tuningKeyboardMap;
    bool followTuningMessages = false;

    bool mpeInput = false; // Tools > "MIDI input" > "MPE"

    // The learned controllers.
    MidiLearn::Mappings midiControllers = noControllers();
    static MidiLearn::Mappings noControllers()
    {
        MidiLearn::Mappings none{};
        none.fill (MidiLearn::noController);
        return none;
    }

    std::string referencePath; // the recording's full path (UTF-8); empty when none is loaded
    double loopStartSeconds = 0.0;
    double loopEndSeconds = 0.0;
    bool loopEnabled = false;

    bool operator== (const PlayerSettings&) const = default;

    // What a fitted sound sets here (its A4 is a parameter's): the breath ceiling, held within its
    // range, vibrato amount and speed, and the attack; each only where the fit chose one. The rest of
    // the wind set-up is kept.
    void takeFitted (const ToneProfile::FittedSettings& fitted)
    {
        if (fitted.modWheelScale.has_value())
            wind.response.ceiling = std::clamp (*fitted.modWheelScale, BreathResponse::ceilingRange.min,
                                                BreathResponse::ceilingRange.max);
        if (fitted.vibratoAmount.has_value())
            vibratoAmount = *fitted.vibratoAmount;
        if (fitted.vibratoSpeed.has_value())
            vibratoSpeed = *fitted.vibratoSpeed;
        if (fitted.attackType.has_value())
            articulation.articulationType = *fitted.attackType;
    }

    // These settings' part of a fitted sound, every value set (A4 aside): what takeFitted puts back.
    ToneProfile::FittedSettings fittedPart() const
    {
        ToneProfile::FittedSettings part;
        part.modWheelScale = wind.response.ceiling;
        part.vibratoAmount = vibratoAmount;
        part.vibratoSpeed = vibratoSpeed;
        part.attackType = articulation.articulationType;
        return part;
    }
};

// How a field is saved. `always`: written on every save, held within its range. `unlessDefault`:
// written only where it differs from its default and removed where it does not, so a state that never
// changed it reads as older states do. `keptAtDefault`: written where it differs from its default; at
// the default a value the state already names stays. `withRecording`: written only while a recording
// is loaded, removed without one, so a state never names a file that was not playing.
enum class WhenSaved
{
    always,
    unlessDefault,
    keptAtDefault,
    withRecording
};

// What a state without the field brings: the default (the field came with a newer version, which
// would have saved anything else), or the value playing now (states from before the player's session
// was kept at all).
enum class WhenMissing
{
    takesDefault,
    keepsCurrent
};

// A number is read whole and within [min, max] in its own type; a flag is 0 or 1; a word is one of
// its field's words; a text is any text its field reads (an absent one is empty); a path must be an
// absolute path, which the serialiser checks as the platform reads paths.
enum class SettingKind
{
    flag,
    whole,
    real,    // a float
    seconds, // a double
    word,
    text,
    path
};

struct PlayerSettingField
{
    const char* name; // the attribute of the state's root, as the program has always written it
    SettingKind kind;
    WhenSaved saved;
    WhenMissing missing;
    double min = 0.0, max = 0.0; // numbers only
    // Numbers: the field as a double, and set from one already checked against the range.
    double (*number) (const PlayerSettings&) = nullptr;
    void (*setNumber) (PlayerSettings&, double) = nullptr;
    // Words, texts and paths: the saved text, and the field set from one (false: refused). An empty
    // text is absent, and absent texts are never written.
    std::string (*text) (const PlayerSettings&) = nullptr;
    bool (*setText) (PlayerSettings&, std::string_view) = nullptr;
    bool emptyRefused = false; // a present but empty text is refused

    constexpr bool isNumber() const
    {
        return kind == SettingKind::flag || kind == SettingKind::whole || kind == SettingKind::real ||
               kind == SettingKind::seconds;
    }
};

namespace playerSettingRows
{
constexpr int highestAttackType = toInt (AttackType::shortAttack);
constexpr int widestTrillInterval = 2;
constexpr const char* mpeInputWord = "mpe";
constexpr const char* standardInputWord = "standard";

constexpr PlayerSettingField flag (const char* name, WhenSaved saved, WhenMissing missing,
                                   double (*number) (const PlayerSettings&),
                                   void (*setNumber) (PlayerSettings&, double))
{
    return {name, SettingKind::flag, saved, missing, 0.0, 1.0, number, setNumber};
}

constexpr PlayerSettingField number (const char* name, SettingKind kind, WhenSaved saved, WhenMissing missing,
                                     double min, double max, double (*get) (const PlayerSettings&),
                                     void (*set) (PlayerSettings&, double))
{
    return {name, kind, saved, missing, min, max, get, set};
}

constexpr PlayerSettingField text (const char* name, SettingKind kind, WhenSaved saved, WhenMissing missing,
                                   std::string (*get) (const PlayerSettings&),
                                   bool (*set) (PlayerSettings&, std::string_view), bool emptyRefused)
{
    return {name, kind, saved, missing, 0.0, 0.0, nullptr, nullptr, get, set, emptyRefused};
}

constexpr auto always = WhenSaved::always;
constexpr auto unlessDefault = WhenSaved::unlessDefault;
constexpr auto current = WhenMissing::keepsCurrent;
constexpr auto fallsBack = WhenMissing::takesDefault;
} // namespace playerSettingRows

// Every field but the transient ones, in the order the state has always written them. A field named
// here is saved, read, range-checked and defaulted by this row alone.
inline constexpr auto playerSettingFields = []
{
    using namespace playerSettingRows;
    using S = PlayerSettings;
    using K = SettingKind;
    const auto& wheel = S::modWheelRange;
    const auto& amount = S::vibratoAmountRange;
    const auto& speed = S::vibratoSpeedRange;
    const auto& trill = S::trillSpeedRange;
    const auto& start = BreathResponse::startRange;
    const auto& full = BreathResponse::fullRange;
    const auto& curve = BreathResponse::curveRange;
    const auto& ceiling = BreathResponse::ceilingRange;
    const auto& bend = WindSettings::bendRangeRange;
    return std::array<PlayerSettingField, 26>{{
        number (
            "articulationType", K::whole, always, current, 0, highestAttackType,
            [] (const S& s) { return (double) s.articulation.articulationType; },
            [] (S& s, double v) { s.articulation.articulationType = (int) v; }),
        flag (
            "autoVibrato", always, current,
            [] (const S& s) { return s.articulation.autoVibrato ? 1.0 : 0.0; },
            [] (S& s, double v) { s.articulation.autoVibrato = v != 0.0; }),
        flag (
            "fastVibrato", always, current,
            [] (const S& s) { return s.articulation.fastVibrato ? 1.0 : 0.0; },
            [] (S& s, double v) { s.articulation.fastVibrato = v != 0.0; }),
        number (
            "trillInterval", K::whole, always, current, 0, widestTrillInterval,
            [] (const S& s) { return (double) s.articulation.trillInterval; },
            [] (S& s, double v) { s.articulation.trillInterval = (int) v; }),
        flag (
            "trillContinuous", always, current,
            [] (const S& s) { return s.articulation.trillContinuous ? 1.0 : 0.0; },
            [] (S& s, double v) { s.articulation.trillContinuous = v != 0.0; }),
        number (
            "modWheel", K::real, always, current, wheel.min, wheel.max,
            [] (const S& s) { return (double) s.modWheel; }, [] (S& s, double v) { s.modWheel = (float) v; }),
        number (
            "vibratoAmount", K::real, always, current, amount.min, amount.max,
            [] (const S& s) { return (double) s.vibratoAmount; },
            [] (S& s, double v) { s.vibratoAmount = (float) v; }),
        number (
            "vibratoSpeed", K::real, always, current, speed.min, speed.max,
            [] (const S& s) { return (double) s.vibratoSpeed; },
            [] (S& s, double v) { s.vibratoSpeed = (float) v; }),
        number (
            "trillSpeed", K::real, always, current, trill.min, trill.max,
            [] (const S& s) { return (double) s.trillSpeed; },
            [] (S& s, double v) { s.trillSpeed = (float) v; }),
        number (
            "breathStart", K::real, unlessDefault, fallsBack, start.min, start.max,
            [] (const S& s) { return (double) s.wind.response.start; },
            [] (S& s, double v) { s.wind.response.start = (float) v; }),
        number (
            "breathFull", K::real, unlessDefault, fallsBack, full.min, full.max,
            [] (const S& s) { return (double) s.wind.response.full; },
            [] (S& s, double v) { s.wind.response.full = (float) v; }),
        number (
            "breathCurve", K::real, unlessDefault, fallsBack, curve.min, curve.max,
            [] (const S& s) { return (double) s.wind.response.curve; },
            [] (S& s, double v) { s.wind.response.curve = (float) v; }),
        number (
            "breathCeiling", K::real, unlessDefault, fallsBack, ceiling.min, ceiling.max,
            [] (const S& s) { return (double) s.wind.response.ceiling; },
            [] (S& s, double v) { s.wind.response.ceiling = (float) v; }),
        number (
            "bendRange", K::real, unlessDefault, fallsBack, bend.min, bend.max,
            [] (const S& s) { return (double) s.wind.bendRange; },
            [] (S& s, double v) { s.wind.bendRange = (float) v; }),
        number (
            "transposeOctaves", K::whole, unlessDefault, fallsBack, WindSettings::lowestOctave,
            WindSettings::highestOctave, [] (const S& s) { return (double) s.wind.transposeOctaves; },
            [] (S& s, double v) { s.wind.transposeOctaves = (int) v; }),
        number (
            "transposeSemitones", K::whole, unlessDefault, fallsBack, WindSettings::lowestSemitone,
            WindSettings::highestSemitone, [] (const S& s) { return (double) s.wind.transposeSemitones; },
            [] (S& s, double v) { s.wind.transposeSemitones = (int) v; }),
        text (
            breathSourceProperty, K::word, WhenSaved::keptAtDefault, fallsBack,
            [] (const S& s) { return std::string (breathSourceRow (s.breathSource).word); },
            [] (S& s, std::string_view word)
            {
                for (const auto& row : breathSourceTable)
                    if (word == row.word)
                    {
                        s.breathSource = row.source;
                        return true;
                    }
                return false;
            },
            true),
        text (
            "tuningScale", K::text, unlessDefault, fallsBack, [] (const S& s) { return s.tuningScale; },
            [] (S& s, std::string_view t)
            {
                s.tuningScale = t;
                return true;
            },
            true),
        text (
            "tuningKeyboardMap", K::text, unlessDefault, fallsBack,
            [] (const S& s) { return s.tuningKeyboardMap; },
            [] (S& s, std::string_view t)
            {
                s.tuningKeyboardMap = t;
                return true;
            },
            true),
        flag (
            "followTuningMessages", unlessDefault, fallsBack,
            [] (const S& s) { return s.followTuningMessages ? 1.0 : 0.0; },
            [] (S& s, double v) { s.followTuningMessages = v != 0.0; }),
        text (
            "midiInput", K::word, unlessDefault, fallsBack,
            [] (const S& s) { return std::string (s.mpeInput ? mpeInputWord : standardInputWord); },
            [] (S& s, std::string_view word)
            {
                s.mpeInput = word == mpeInputWord;
                return word == mpeInputWord || word == standardInputWord;
            },
            true),
        text (
            "midiControllers", K::text, unlessDefault, fallsBack,
            [] (const S& s) { return MidiLearn::describe (s.midiControllers); },
            [] (S& s, std::string_view t)
            {
                const auto read =
                    (int) t.size() <= S::maxControllersTextLength ? MidiLearn::read (t) : std::nullopt;
                if (read.has_value())
                    s.midiControllers = *read;
                return read.has_value();
            },
            false),
        text (
            "referenceFile", K::path, WhenSaved::withRecording, current,
            [] (const S& s) { return s.referencePath; },
            [] (S& s, std::string_view path)
            {
                s.referencePath = path;
                return true;
            },
            true),
        number (
            "loopStart", K::seconds, WhenSaved::withRecording, current, 0.0, S::maxLoopSeconds,
            [] (const S& s) { return s.loopStartSeconds; }, [] (S& s, double v) { s.loopStartSeconds = v; }),
        number (
            "loopEnd", K::seconds, WhenSaved::withRecording, current, 0.0, S::maxLoopSeconds,
            [] (const S& s) { return s.loopEndSeconds; }, [] (S& s, double v) { s.loopEndSeconds = v; }),
        flag (
            "loopEnabled", WhenSaved::withRecording, current,
            [] (const S& s) { return s.loopEnabled ? 1.0 : 0.0; },
            [] (S& s, double v) { s.loopEnabled = v != 0.0; }),
    }};
}();

// The settings a saved state holds, and which of the table's fields it names: a state from before a
// field was kept leaves it out, and where its row keeps what plays, what plays stays.
struct SavedPlayerSettings
{
    PlayerSettings settings; // every field the state leaves out at its default
    std::array<bool, playerSettingFields.size()> named{};

    // The settings as the state restores them over what plays now.
    PlayerSettings over (const PlayerSettings& playing) const
    {
        auto restored = settings;
        for (size_t i = 0; i < playerSettingFields.size(); ++i)
        {
            const auto& row = playerSettingFields[i];
            if (named[i] || row.missing != WhenMissing::keepsCurrent)
                continue;
            if (row.isNumber())
                row.setNumber (restored, row.number (playing));
            else
                row.setText (restored, row.text (playing));
        }
        return restored;
    }
};
