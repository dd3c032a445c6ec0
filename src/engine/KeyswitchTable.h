#pragma once

// The keyswitch notes below the playing range: what each one sets, its note name and, for the ten
// that have one, its button in the editor's "Keyswitches" column. The processor's MIDI handling, the
// editor's buttons and note names and the demo phrase all read this one table.

#include "engine/ArticulationChoice.h"

#include <array>
#include <cstdint>

// Notes up to this one are keyswitches and never sound; the lowest playing note is one above.
inline constexpr int highestKeyswitchNote = 35;
inline constexpr int lowestPlayingNote = highestKeyswitchNote + 1;

// Which articulation atomic a keyswitch sets.
enum class KeyswitchTarget
{
    attack,          // `articulationType` = value
    vibrato,         // value 1 "Auto" (automatic, normal speed), 2 "Fast", 0 "Off" (speed kept)
    trill,           // `trillInterval` = value; choosing a trill also re-arms the Once rule
    trillContinuous, // `trillContinuous` = value != 0
};

// The editor's groups of buttons, top to bottom.
enum class KeyswitchGroup
{
    type,
    vibrato,
    trills,
};

inline constexpr std::array<const char*, 3> keyswitchGroupTitles{"Type", "Vibrato", "Trills"};

// What a vibrato row sets, as its `value`: the `autoVibrato` and `fastVibrato` atomics together.
enum class VibratoChoice : int
{
    off = 0,
    automatic = 1,
    fast = 2
};

struct Keyswitch
{
    int note;
    const char* noteName; // 24 is C1, so 60 is C4
    const char* name;     // what it selects; the button's text where it has one
    bool hasButton;
    KeyswitchGroup group;
    KeyswitchTarget target;
    int value;
};

// In the order of the editor's column; G#1 (no trill) has no button.
inline constexpr std::array<Keyswitch, 11> keyswitchTable{{
    {24, "C1", "Swell", true, KeyswitchGroup::type, KeyswitchTarget::attack, toInt (AttackType::swell)},
    {25, "C#1", "Soft", true, KeyswitchGroup::type, KeyswitchTarget::attack, toInt (AttackType::soft)},
    {26, "D1", "Short", true, KeyswitchGroup::type, KeyswitchTarget::attack, toInt (AttackType::shortAttack)},
    {28, "E1", "Auto", true, KeyswitchGroup::vibrato, KeyswitchTarget::vibrato,
     toInt (VibratoChoice::automatic)},
    {27, "D#1", "Fast", true, KeyswitchGroup::vibrato, KeyswitchTarget::vibrato, toInt (VibratoChoice::fast)},
    {29, "F1", "Off", true, KeyswitchGroup::vibrato, KeyswitchTarget::vibrato, toInt (VibratoChoice::off)},
    {30, "F#1", "Trill +1", true, KeyswitchGroup::trills, KeyswitchTarget::trill, 1},
    {31, "G1", "Trill +2", true, KeyswitchGroup::trills, KeyswitchTarget::trill, 2},
    {32, "G#1", "No trill", false, KeyswitchGroup::trills, KeyswitchTarget::trill, 0},
    {33, "A1", "Continuous", true, KeyswitchGroup::trills, KeyswitchTarget::trillContinuous, 1},
    {34, "A#1", "Once", true, KeyswitchGroup::trills, KeyswitchTarget::trillContinuous, 0},
}};

inline constexpr int keyswitchButtonCount = 10;

// The row of a keyswitch note, or nullptr for a note that sets nothing (0-23 and 35).
constexpr const Keyswitch* findKeyswitch (int note)
{
    for (const auto& row : keyswitchTable)
        if (row.note == note)
            return &row;
    return nullptr;
}

// The note of the keyswitch with this name; used in constant expressions, where a name missing from the
// table fails to compile.
consteval int keyswitchNote (const char* name)
{
    for (const auto& row : keyswitchTable)
    {
        const char* a = row.name;
        const char* b = name;
        while (*a != '\0' && *a == *b)
        {
            ++a;
            ++b;
        }
        if (*a == *b)
            return row.note;
    }
    throw "no keyswitch of that name";
}

// Whether the keyswitch's button is lit for this choice.
constexpr bool isKeyswitchSelected (const ArticulationChoice& choice, const Keyswitch& row)
{
    switch (row.target)
    {
        case KeyswitchTarget::attack:
            return choice.articulationType == row.value;
        case KeyswitchTarget::vibrato:
        {
            const auto vibrato = fromInt<VibratoChoice> (row.value);
            if (vibrato == VibratoChoice::off)
                return !choice.autoVibrato;
            return choice.autoVibrato && choice.fastVibrato == (vibrato == VibratoChoice::fast);
        }
        case KeyswitchTarget::trill:
            return choice.trillInterval == row.value;
        case KeyswitchTarget::trillContinuous:
            return choice.trillContinuous == (row.value != 0);
    }
    return false;
}
