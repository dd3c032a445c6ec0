#pragma once

// The built-in phrase that answers the reference recording in the demo: 31 timed MIDI events written
// against the recording's timeline. Constant data, read by the audio thread and by tolvo-render.

#include "engine/KeyswitchTable.h"
#include "engine/MidiBytes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

struct DemoEvent
{
    double timeSeconds;      // 0: set-up event sent when the phrase starts; else seconds into the recording
    std::int32_t note;       // note number of a note event
    float value;             // controller value, or velocity (0 is a note-off), both 0..1
    std::int32_t controller; // 0 or above: a controller event; -1: a note event

    // The three bytes of the event's message on MIDI channel 1.
    std::array<std::uint8_t, 3> message() const
    {
        constexpr float fullScale = (float) midi::maxDataValue;
        if (controller >= 0)
            return {midi::controlChange, (std::uint8_t) controller, (std::uint8_t) (int) (value * fullScale)};
        if (value > 0.0f)
        {
            const long velocity = std::lround (value * fullScale);
            return {midi::noteOn, (std::uint8_t) note,
                    (std::uint8_t) std::clamp<long> (velocity, 0, midi::maxDataValue)};
        }
        return {midi::noteOff, (std::uint8_t) note, 0};
    }
};

// Each new note starts 10 ms before the previous one is released, so the phrase is played legato.
inline constexpr std::array<DemoEvent, 31> demoPhrase{{
    {0.0, 0, 0.6f, midi::modWheelController}, // the wheel to 0.6
    {0.0, keyswitchNote ("Swell"), 1.0f, -1},
    {0.0, keyswitchNote ("Fast"), 1.0f, -1},
    {0.0, keyswitchNote ("No trill"), 1.0f, -1},
    {0.0, keyswitchNote ("Continuous"), 1.0f, -1},
    {1.82, 61, 0.9f, -1},
    {3.04, keyswitchNote ("Trill +2"), 1.0f, -1},
    {3.05, 64, 0.8f, -1},
    {3.06, 61, 0.0f, -1},
    {3.22, keyswitchNote ("No trill"), 1.0f, -1},
    {3.93, 63, 0.75f, -1},
    {3.94, 64, 0.0f, -1},
    {4.55, 64, 0.85f, -1},
    {4.56, 63, 0.0f, -1},
    {4.655, 66, 0.75f, -1},
    {4.665, 64, 0.0f, -1},
    {4.705, 64, 0.8f, -1},
    {4.715, 66, 0.0f, -1},
    {6.55, 66, 0.65f, -1},
    {6.56, 64, 0.0f, -1},
    {6.77, 68, 0.65f, -1},
    {6.78, 66, 0.0f, -1},
    {6.86, 64, 0.7f, -1},
    {6.87, 68, 0.0f, -1},
    {6.96, 68, 0.65f, -1},
    {6.97, 64, 0.0f, -1},
    {7.02, 64, 0.65f, -1},
    {7.03, 68, 0.0f, -1},
    {7.16, 66, 0.7f, -1},
    {7.17, 64, 0.0f, -1},
    {8.0, 66, 0.0f, -1},
}};
