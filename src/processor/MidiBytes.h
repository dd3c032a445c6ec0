#pragma once

// The MIDI numbers the processor answers to and the demo phrase sends: message types (channel bits
// cleared), controller numbers and the ranges of the data bytes.

namespace midi
{
inline constexpr int statusTypeMask = 0xf0; // drops the channel, keeps the message type
inline constexpr int dataByteMask = 0x7f;   // a data byte carries seven bits
inline constexpr int dataByteBits = 7;

inline constexpr int noteOff = 0x80;
inline constexpr int noteOn = 0x90; // velocity 0 is a note-off
inline constexpr int controlChange = 0xb0;
inline constexpr int channelPressure = 0xd0;
inline constexpr int pitchBend = 0xe0;

inline constexpr int modWheelController = 1;
inline constexpr int breathController = 2;
inline constexpr int expressionController = 11;
inline constexpr int allSoundOffController = 120;
inline constexpr int allNotesOffController = 123;

inline constexpr int maxDataValue = 127;     // a full velocity or controller
inline constexpr int pitchBendCentre = 8192; // the 14-bit wheel at rest
} // namespace midi
