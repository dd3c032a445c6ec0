#pragma once

// The instrument's colours, shared by the editor and the spectrum view (the curves wear the same
// accent and reference colours as the panels). Plain constants, read on the message thread.

#include <cstdint>

namespace palette
{
inline constexpr std::uint32_t backgroundColour = 0xff202225; // window background
inline constexpr std::uint32_t panelColour = 0xff2a2d31;      // panel and header fill
inline constexpr std::uint32_t accentColour = 0xffe89a3c;     // titles, knob arc, lit buttons, synth curve
inline constexpr std::uint32_t referenceColour = 0xff5aa9e6;  // the reference curve
} // namespace palette
