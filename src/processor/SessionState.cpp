/*
 * Turns a session into attributes on a state tree's root and back, using one set of names and
 * limits for both directions. writeTo brings numbers within their limits and removes optional
 * attributes that would say nothing, so a root written earlier keeps no stale ones. readFrom fills
 * a copy of the current session through small lambdas that share one valid flag, and a single bad
 * attribute makes the whole result empty. A missing attribute means one of two things: the
 * articulation, slider, loop and recording fields keep their current value, while wind, tuning,
 * MIDI input and learned controllers go back to their defaults.
 */
#include "processor/SessionState.h"

#include "io/ScalaFileReader.h"
#include "io/XmlGate.h"
#include "processor/TuningChoice.h"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>
#include <type_traits>

namespace
{
// The attributes, named after the processor's members they keep.
constexpr const char* articulationTypeAttribute = "articulationType";
// These names are the saved format. A state written under another name would read as lacking the
// attribute, without being refused.
constexpr const char* autoVibratoAttribute = "autoVibrato";
constexpr const char* fastVibratoAttribute = "fastVibrato";
constexpr const char* trillIntervalAttribute = "trillInterval";
constexpr const char* trillContinuousAttribute = "trillContinuous";
constexpr const char* modWheelAttribute = "modWheel";
constexpr const char* vibratoAmountAttribute = "vibratoAmount";
constexpr const char* vibratoSpeedAttribute = "vibratoSpeed";
constexpr const char* trillSpeedAttribute = "trillSpeed";
constexpr const char* referenceFileAttribute = "referenceFile";
constexpr const char* loopStartAttribute = "loopStart";
constexpr const char* loopEndAttribute = "loopEnd";
constexpr const char* loopEnabledAttribute = "loopEnabled";
constexpr const char* breathStartAttribute = "breathStart";
constexpr const char* breathFullAttribute = "breathFull";
constexpr const char* breathCurveAttribute = "breathCurve";
constexpr const char* breathCeilingAttribute = "breathCeiling";
constexpr const char* bendRangeAttribute = "bendRange";
constexpr const char* transposeOctavesAttribute = "transposeOctaves";
constexpr const char* transposeSemitonesAttribute = "transposeSemitones";
constexpr const char* tuningScaleAttribute = "tuningScale";
constexpr const char* tuningKeyboardMapAttribute = "tuningKeyboardMap";
constexpr const char* followTuningMessagesAttribute = "followTuningMessages";
constexpr const char* midiInputAttribute = "midiInput";
constexpr const char* midiControllersAttribute = "midiControllers";
// writeTo stores only the first of these words and removes the attribute otherwise; readFrom
// accepts both.
constexpr const char* mpeInputWord = "mpe";
constexpr const char* standardInputWord = "standard";

// Both directions rely on this being the highest value. A type added above it would be lowered to
// it by writeTo and refused by readFrom until this constant moves too.
constexpr int highestAttackType = toInt (AttackType::shortAttack);
constexpr int widestTrillInterval = 2;

// The shortest text that reads back as the same number.
template <typename Number>
juce::String numberText (Number value)
{
    // Shortest forms of the int, float and double values used here fit in 40 characters, so the
    // error code of to_chars is not looked at. The result has no terminating zero, hence the
    // explicit length below.
    char text[40];
    const auto end = std::to_chars (text, text + sizeof (text), value).ptr;
    return juce::String (text, (size_t) (end - text));
}

// The whole text as one number within [min, max], read by the outside-text door ("1e999", "nan",
// "0.5x" and "" are refused rather than half-read); a whole number where the field is one.
template <typename Number>
std::optional<Number> parseNumber (const juce::String& text, Number min, Number max)
{
    // Compares the text with its trimmed copy, so " 1" and "1 " are both refused.
    if (text != text.trim())
        return std::nullopt; // the program writes no blanks around a number
    // The number is read as a double whatever the field's type, so the range is checked before
    // anything is narrowed. Both ends of the range are accepted.
    const auto value = XmlGate::readNumber (text);
    if (!value.has_value() || *value < (double) min || *value > (double) max)
        return std::nullopt;
    // For an int field 1.5 is refused here rather than cut to 1. The cast that follows is exact,
    // since the value is whole and lies between two ints.
    if constexpr (std::is_integral_v<Number>)
        if (*value != std::floor (*value))
            return std::nullopt;
    return (Number) *value;
}

// A value that is not finite becomes the minimum, positive infinity included. The test comes first
// because a NaN fails both comparisons in jlimit and would pass through it unchanged.
float clampedTo (float value, SessionState::Range range)
{
    return std::isfinite (value) ? juce::jlimit (range.min, range.max, value) : range.min;
}
} // namespace

void SessionState::writeTo (juce::ValueTree& root) const
{
    // A value outside its range would make the saved state unloadable: kept within on the way out.
    root.setProperty (articulationTypeAttribute, juce::jlimit (0, highestAttackType, (int) articulation.articulationType),
                      nullptr);
    // Flags are written as 1 or 0, the two values readFlag accepts.
    root.setProperty (autoVibratoAttribute, articulation.autoVibrato ? 1 : 0, nullptr);
    root.setProperty (fastVibratoAttribute, articulation.fastVibrato ? 1 : 0, nullptr);
    root.setProperty (trillIntervalAttribute, juce::jlimit (0, widestTrillInterval, (int) articulation.trillInterval),
                      nullptr);
    root.setProperty (trillContinuousAttribute, articulation.trillContinuous ? 1 : 0, nullptr);
    // Stored as text from the float itself, so 0.45f is kept as 0.45 and reads back as the same
    // float.
    root.setProperty (modWheelAttribute, numberText (clampedTo (modWheel, modWheelRange)), nullptr);
    root.setProperty (vibratoAmountAttribute, numberText (clampedTo (vibratoAmount, vibratoAmountRange)), nullptr);
    root.setProperty (vibratoSpeedAttribute, numberText (clampedTo (vibratoSpeed, vibratoSpeedRange)), nullptr);
    root.setProperty (trillSpeedAttribute, numberText (clampedTo (trillSpeed, trillSpeedRange)), nullptr);

    // The wind settings only where they differ from the defaults, so a state without them is today's.
    const WindSettings defaults;
    // Removing matters as much as setting: the root may still hold the attribute from an earlier
    // write, and readFrom would take that old value instead of the default. The comparison is
    // exact, so a value that differs from the default by the smallest step is still written.
    const auto setOrRemove = [&root] (const char* name, auto value, auto defaultValue)
    {
        if (value == defaultValue)
            root.removeProperty (name, nullptr);
        else
            root.setProperty (name, numberText (value), nullptr);
    };
    // Validity belongs to the settings as a whole, so they are not clamped one by one. If they are
    // invalid together, all seven are replaced by defaults and their attributes disappear.
    const auto keptWind = wind.isValid() ? wind : defaults;
    setOrRemove (breathStartAttribute, keptWind.response.start, defaults.response.start);
    setOrRemove (breathFullAttribute, keptWind.response.full, defaults.response.full);
    setOrRemove (breathCurveAttribute, keptWind.response.curve, defaults.response.curve);
    setOrRemove (breathCeilingAttribute, keptWind.response.ceiling, defaults.response.ceiling);
    setOrRemove (bendRangeAttribute, keptWind.bendRange, defaults.bendRange);
    setOrRemove (transposeOctavesAttribute, keptWind.transposeOctaves, defaults.transposeOctaves);
    setOrRemove (transposeSemitonesAttribute, keptWind.transposeSemitones, defaults.transposeSemitones);

    // The tuning only when there is one, so a state in equal temperament is today's.
    const auto setOrRemoveText = [&root] (const char* name, const juce::String& text)
    {
        if (text.isEmpty())
            root.removeProperty (name, nullptr);
        else
            root.setProperty (name, text, nullptr);
    };
    setOrRemoveText (tuningScaleAttribute, tuningScale);
    setOrRemoveText (tuningKeyboardMapAttribute, tuningKeyboardMap);
    // The default is 0, so the attribute exists only as 1; off is stored by its absence.
    setOrRemove (followTuningMessagesAttribute, followTuningMessages ? 1 : 0, 0);
    if (mpeInput)
        root.setProperty (midiInputAttribute, mpeInputWord, nullptr);
    else
        root.removeProperty (midiInputAttribute, nullptr);
    // An empty description means there is nothing to keep, and readFrom turns the missing
    // attribute back into no controllers.
    const auto controllers = MidiLearn::describe (midiControllers);
    if (controllers.empty())
        root.removeProperty (midiControllersAttribute, nullptr);
    else
        root.setProperty (midiControllersAttribute, juce::String (controllers), nullptr);

    // Everything that does not depend on a recording must be written above this point, because the
    // function returns here when there is none.
    if (referencePath.isEmpty())
    {
        for (const auto* name : {referenceFileAttribute, loopStartAttribute, loopEndAttribute, loopEnabledAttribute})
            root.removeProperty (name, nullptr);
        return;
    }

    // Keeps a point within what readSeconds accepts: -3 becomes 0, 100000 becomes 86400, and a
    // value that is not finite becomes 0.
    const auto loopPoint = [] (double seconds)
    { return numberText (std::isfinite (seconds) ? juce::jlimit (0.0, maxLoopSeconds, seconds) : 0.0); };
    root.setProperty (referenceFileAttribute, referencePath, nullptr);
    root.setProperty (loopStartAttribute, loopPoint (loopStartSeconds), nullptr);
    root.setProperty (loopEndAttribute, loopPoint (loopEndSeconds), nullptr);
    root.setProperty (loopEnabledAttribute, loopEnabled ? 1 : 0, nullptr);
}

std::optional<SessionState> SessionState::readFrom (const juce::XmlElement& root, const SessionState& current)
{
    // All reading goes into this copy, so values taken before a bad attribute is met never reach
    // the caller.
    SessionState session = current;
    bool valid = true;

    // Casts to the field's own type, so the same lambda serves enum and int fields. A bad value
    // leaves the field alone and clears valid; reading then goes on, as the result is decided once
    // at the end.
    const auto readInteger = [&root, &valid] (const char* name, int highest, auto& field)
    {
        if (!root.hasAttribute (name))
            return;
        if (const auto value = parseNumber (root.getStringAttribute (name), 0, highest))
            field = static_cast<std::remove_reference_t<decltype (field)>> (*value);
        else
            valid = false;
    };
    const auto readFlag = [&readInteger] (const char* name, bool& field)
    {
        // Starts from the field's present value, so a missing attribute leaves the flag as it was.
        int value = field ? 1 : 0;
        readInteger (name, 1, value);
        field = value != 0;
    };
    const auto readFactor = [&root, &valid] (const char* name, Range range, float& field)
    {
        if (!root.hasAttribute (name))
            return;
        if (const auto value = parseNumber (root.getStringAttribute (name), range.min, range.max))
            field = *value;
        else
            valid = false;
    };
    // Unlike readInteger, the lower limit is given by the caller, as a transposition has its own
    // lowest value.
    const auto readWhole = [&root, &valid] (const char* name, int lowest, int highest, int& field)
    {
        if (!root.hasAttribute (name))
            return;
        if (const auto value = parseNumber (root.getStringAttribute (name), lowest, highest))
            field = *value;
        else
            valid = false;
    };
    // Passes on just the two limits, since readFactor takes the sliders' range type.
    const auto readSetting = [&readFactor] (const char* name, WindSettingRange range, float& field)
    { readFactor (name, {range.min, range.max}, field); };
    const auto readSeconds = [&root, &valid] (const char* name, double& field)
    {
        if (!root.hasAttribute (name))
            return;
        if (const auto value = parseNumber (root.getStringAttribute (name), 0.0, maxLoopSeconds))
            field = *value;
        else
            valid = false;
    };

    readInteger (articulationTypeAttribute, highestAttackType, session.articulation.articulationType);
    readFlag (autoVibratoAttribute, session.articulation.autoVibrato);
    readFlag (fastVibratoAttribute, session.articulation.fastVibrato);
    readInteger (trillIntervalAttribute, widestTrillInterval, session.articulation.trillInterval);
    readFlag (trillContinuousAttribute, session.articulation.trillContinuous);
    readFactor (modWheelAttribute, modWheelRange, session.modWheel);
    readFactor (vibratoAmountAttribute, vibratoAmountRange, session.vibratoAmount);
    readFactor (vibratoSpeedAttribute, vibratoSpeedRange, session.vibratoSpeed);
    readFactor (trillSpeedAttribute, trillSpeedRange, session.trillSpeed);
    readSeconds (loopStartAttribute, session.loopStartSeconds);
    readSeconds (loopEndAttribute, session.loopEndSeconds);
    readFlag (loopEnabledAttribute, session.loopEnabled);

    // Reset before the reads, not after: writeTo leaves out settings at their defaults, so keeping
    // the current ones would carry an old breath response into a state that was saved without it.
    session.wind = WindSettings{};
    auto& wind = session.wind;
    readSetting (breathStartAttribute, BreathResponse::startRange, wind.response.start);
    readSetting (breathFullAttribute, BreathResponse::fullRange, wind.response.full);
    readSetting (breathCurveAttribute, BreathResponse::curveRange, wind.response.curve);
    readSetting (breathCeilingAttribute, BreathResponse::ceilingRange, wind.response.ceiling);
    readSetting (bendRangeAttribute, WindSettings::bendRangeRange, wind.bendRange);
    readWhole (transposeOctavesAttribute, WindSettings::lowestOctave, WindSettings::highestOctave, wind.transposeOctaves);
    readWhole (transposeSemitonesAttribute, WindSettings::lowestSemitone, WindSettings::highestSemitone,
               wind.transposeSemitones);
    // Checked after all seven reads, because it concerns the values together and a missing one has
    // its default by now.
    if (!wind.isValid())
        valid = false; // each value in range, but full not above start

    // Equal temperament unless the state holds a tuning, which must read as the tuning door reads files.
    session.tuningScale = root.getStringAttribute (tuningScaleAttribute);
    // A missing attribute gives an empty text, replacing the current tuning.
    session.tuningKeyboardMap = root.getStringAttribute (tuningKeyboardMapAttribute);
    // A present but empty attribute is refused, since writeTo removes it instead. The two texts
    // are then read as a pair, even when both are empty.
    if ((root.hasAttribute (tuningScaleAttribute) && session.tuningScale.isEmpty()) ||
        (root.hasAttribute (tuningKeyboardMapAttribute) && session.tuningKeyboardMap.isEmpty()) ||
        !TuningChoice::read (session.tuningScale, session.tuningKeyboardMap).has_value())
        valid = false;
    // Cleared first, because readFlag would otherwise keep the current value when the attribute is
    // missing.
    session.followTuningMessages = false;
    readFlag (followTuningMessagesAttribute, session.followTuningMessages);
    session.mpeInput = false;
    if (root.hasAttribute (midiInputAttribute))
    {
        const auto word = root.getStringAttribute (midiInputAttribute);
        // Any word but the exact "mpe" gives false here; an unknown word also refuses the state
        // below.
        session.mpeInput = word == mpeInputWord;
        if (word != mpeInputWord && word != standardInputWord)
            valid = false;
    }
    session.midiControllers = noControllers();
    if (root.hasAttribute (midiControllersAttribute))
    {
        const auto text = root.getStringAttribute (midiControllersAttribute);
        // The length is checked before parsing, so a text of 1001 characters is refused unread
        // while one of 1000 is still parsed.
        const auto read = text.length() <= 1000 ? MidiLearn::read (text.toStdString()) : std::nullopt;
        if (read.has_value())
            session.midiControllers = *read;
        else
            valid = false;
    }

    // Only a full path: a relative one would be read against whatever folder the host runs in.
    if (root.hasAttribute (referenceFileAttribute))
    {
        // An empty path is not absolute and is refused too. Whether the file exists is not asked
        // here. When the attribute is missing, the current path stays.
        const auto path = root.getStringAttribute (referenceFileAttribute);
        if (path.length() > maxPathLength || !juce::File::isAbsolutePath (path))
            valid = false;
        else
            session.referencePath = path;
    }

    // The one place where the flag is acted on, so every check above must come before it.
    if (!valid)
        return std::nullopt;
    return session;
}
