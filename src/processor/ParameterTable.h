#pragma once

// The four automatable parameters, in the order the host and the editor list them. Plain constant
// data, read on the message thread when the parameter layout and the editor's controls are built.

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
