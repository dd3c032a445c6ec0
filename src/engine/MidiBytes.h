#pragma once

// The MIDI numbers the processor answers to and the demo phrase sends: message types (channel bits
// cleared), controller numbers and the ranges of the data bytes.

namespace midi
{
inline constexpr int statusTypeMask = 0xf0; // drops the channel, keeps the message type
inline constexpr int channelMask = 0x0f;    // the channel, 0 for channel 1
inline constexpr int dataByteMask = 0x7f;   // a data byte carries seven bits
inline constexpr int dataByteBits = 7;

inline constexpr int noteOff = 0x80;
inline constexpr int noteOn = 0x90; // velocity 0 is a note-off
inline constexpr int controlChange = 0xb0;
inline constexpr int channelPressure = 0xd0;
inline constexpr int pitchBend = 0xe0;
inline constexpr int systemExclusive = 0xf0; // a whole message, 0xF0 to 0xF7

inline constexpr int modWheelController = 1;
inline constexpr int breathController = 2;
inline constexpr int expressionController = 11;
inline constexpr int slideController = 74; // MPE's "slide", the third dimension of a key
// Controllers 0-31 may send a fine part on their number plus 32, just after the coarse part.
inline constexpr int finePartOffset = 32;
inline constexpr int fineSteps = 128; // fine values between two coarse steps

// Registered parameters: the number is chosen with 101 (high) and 100 (low), its value sent with data
// entry 6 (coarse) and 38 (fine); choosing a non-registered one (99, 98) leaves none chosen.
inline constexpr int dataEntryController = 6;
inline constexpr int dataEntryFineController = 38;
inline constexpr int nonRegisteredLowController = 98;
inline constexpr int nonRegisteredHighController = 99;
inline constexpr int registeredLowController = 100;
inline constexpr int registeredHighController = 101;
inline constexpr int noRegisteredParameter = 127; // both halves 127: none chosen
// Registered parameter 0/0: the pitch wheel's range, semitones in the coarse part, cents in the fine.
inline constexpr int pitchBendSensitivity = 0;

inline constexpr int allSoundOffController = 120;
inline constexpr int allNotesOffController = 123;

inline constexpr int maxDataValue = 127;     // a full velocity or controller
inline constexpr int pitchBendCentre = 8192; // the 14-bit wheel at rest
} // namespace midi
