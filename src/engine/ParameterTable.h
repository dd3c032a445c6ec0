#pragma once

// The automatable parameters, in the order the host lists them: the four of the "Sound" knobs and the
// reference level, then the six playing controls. Plain constant data, read on the message thread when
// the parameter layout and the editor's controls are built.

#include "engine/KeyswitchTable.h"

#include <array>
#include <cstdint>

// One row of the table: what the host automates and what the editor's knobs show.
struct ParameterSpec
{
    const char* id;
    const char* name;
    const char* group;
    float min;
    float max;
    float defaultValue;
    float skewFlag; // linearRange keeps the range linear; anything else puts the default at mid-travel
    const char* suffix;
    std::int32_t decimals;

    static constexpr float linearRange = 1.0f;

    constexpr bool putsDefaultAtMidTravel() const { return skewFlag != linearRange; }
};

inline constexpr std::array<ParameterSpec, 4> parameterTable{{
    {"level", "Master", "Sound", -48.0f, 6.0f, 0.0f, 1.0f, " dB", 1},
    {"room", "Reverb", "Sound", 0.0f, 1.0f, 0.3f, 1.0f, "", 2},
    {"a4", "Tune A4", "Sound", 420.0f, 460.0f, 446.0f, 1.0f, " Hz", 1},
    {"refLevel", "Reference", "Sound", -48.0f, 6.0f, -6.0f, 1.0f, " dB", 1},
}};

// The playing controls a host automates after the four: the "Settings" sliders' three factors and the
// articulation's three choices. Each option of a choice is a keyswitch row, so a host choosing one does
// what its keyswitch does. Their values and the processor's articulation atomics keep in step as
// TolvoProcessor describes.
struct PlayingParameterSpec
{
    const char* id;
    const char* name;
    float min;
    float max;
    float defaultValue;             // for a choice, the index of its option
    std::int32_t decimals;          // a factor's text
    std::array<int, 3> choiceNotes; // a choice's options as keyswitch notes; all 0 for a factor

    constexpr bool isChoice() const { return choiceNotes[0] != 0; }
};

inline constexpr std::array<PlayingParameterSpec, 6> playingParameterTable{{
    {"vibratoAmount", "Vibrato amount", 0.0f, 2.0f, 1.0f, 2, {}},
    {"vibratoSpeed", "Vibrato speed", 0.5f, 1.5f, 1.0f, 2, {}},
    {"trillSpeed", "Trill speed", 0.5f, 1.5f, 1.0f, 2, {}},
    {"attack", "Attack", 0.0f, 2.0f, 0.0f, 0, {keyswitchNote ("Swell"), keyswitchNote ("Soft"), keyswitchNote ("Short")}},
    {"vibrato", "Vibrato", 0.0f, 2.0f, 0.0f, 0, {keyswitchNote ("Auto"), keyswitchNote ("Fast"), keyswitchNote ("Off")}},
    {"trill", "Trill", 0.0f, 2.0f, 0.0f, 0,
     {keyswitchNote ("No trill"), keyswitchNote ("Trill +1"), keyswitchNote ("Trill +2")}},
}};

// Rows of the playing table by what they control, in the table's order.
enum class PlayingControl : int
{
    vibratoAmount,
    vibratoSpeed,
    trillSpeed,
    attack,
    vibrato,
    trill
};
