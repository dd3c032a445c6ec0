#pragma once

// One row of the instrument's parameter table: what the host automates and what the editor's knobs
// show. Plain constant data, read on the message thread when the layout and the controls are built.

#include <cstdint>

struct ParameterSpec
{
    const char* id;
    const char* name;
    const char* group;
    float min;
    float max;
    float defaultValue;
    float skewFlag; // 1 keeps the range linear; anything else puts the default at mid-travel
    const char* suffix;
    std::int32_t decimals;
};
