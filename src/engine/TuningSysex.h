#pragma once

// The MIDI tuning messages the instrument follows, read from a system-exclusive message's raw bytes
// (0xF0 to 0xF7): the single-note tuning change (real-time, with or without a bank), the scale/octave
// tuning in its 1-byte and 2-byte forms, and the bulk tuning dump. Every message names absolute
// pitches against A4 = 440 Hz, which the "a4" parameter scales as it scales everything. A message
// that is cut short, too long, carries a status byte among its data or fails its checksum changes
// nothing. Audio thread (any thread); no allocation.

#include "voice/TuningTable.h"

#include <cstdint>

class TuningSysex
{
public:
    // Retunes `table` as the message says and returns true; returns false, with `table` untouched,
    // for a message that is not one of these or is malformed.
    static bool apply (const std::uint8_t* data, int size, TuningTable& table);
};
