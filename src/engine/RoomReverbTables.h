#pragma once

// The room's fixed geometry at 48 kHz and the sign patterns that decorrelate its outputs.
// The left, right and common patterns are mutually orthogonal.

#include <array>

namespace RoomReverbTables
{
inline constexpr std::array<int, 3> diffuserLengths { 142, 107, 379 };
inline constexpr std::array<int, 8> lineLengths { 1031, 1327, 1523, 1801, 2063, 2371, 2689, 3011 };

inline constexpr std::array<float, 8> inputSigns { +1, -1, +1, +1, -1, +1, -1, -1 };
inline constexpr std::array<float, 8> leftSigns { +1, -1, +1, -1, +1, -1, +1, -1 };
inline constexpr std::array<float, 8> rightSigns { +1, +1, -1, -1, +1, +1, -1, -1 };
inline constexpr std::array<float, 8> commonSigns { +1, +1, +1, +1, -1, -1, -1, -1 };
} // namespace RoomReverbTables
