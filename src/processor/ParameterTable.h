#pragma once

// The four automatable parameters, in the order the host and the editor list them.

#include "processor/ParameterSpec.h"

#include <array>

inline constexpr std::array<ParameterSpec, 4> parameterTable{{
    {"level", "Master", "Sound", -48.0f, 6.0f, 0.0f, 1.0f, " dB", 1},
    {"room", "Reverb", "Sound", 0.0f, 1.0f, 0.3f, 1.0f, "", 2},
    {"a4", "Tune A4", "Sound", 420.0f, 460.0f, 446.0f, 1.0f, " Hz", 1},
    {"refLevel", "Reference", "Sound", -48.0f, 6.0f, -6.0f, 1.0f, " dB", 1},
}};
