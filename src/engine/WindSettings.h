#pragma once

// How a wind player's controller is read: the breath response (where in the controller's travel sound
// starts and is full, how the travel between bends, how loud full breath is), the pitch-bend range and
// the transposition of played notes; and the ready set-ups for the common kinds of wind controller.
// Plain values: the processor keeps them in atomics, the state, the menus and tolvo-render read this
// one table.

#include "engine/BreathSource.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

struct WindSettingRange
{
    float min, max, defaultValue;

    bool contains (float value) const { return value >= min && value <= max; }
};

struct BreathResponse
{
    // The ranges a player can set, and the straight response the instrument has without one.
    static constexpr WindSettingRange startRange{0.0f, 0.9f, 0.0f};
    static constexpr WindSettingRange fullRange{0.1f, 1.0f, 1.0f};
    static constexpr WindSettingRange curveRange{-1.0f, 1.0f, 0.0f};
    static constexpr WindSettingRange ceilingRange{0.1f, 1.0f, 1.0f};
    // Full must lie this far above start, so the window never closes to a switch.
    static constexpr float narrowestWindow = 0.05f;

    float start = startRange.defaultValue;     // the controller value at which sound starts
    float full = fullRange.defaultValue;       // the value at which the breath is full
    float curve = curveRange.defaultValue;     // -1 soft (loud early) .. 0 linear .. +1 hard (loud late)
    float ceiling = ceilingRange.defaultValue; // the breath at full, as a share of the controller's top

    bool operator== (const BreathResponse&) const = default;

    bool isStraight() const { return *this == BreathResponse{}; }

    bool isValid() const
    {
        return startRange.contains (start) && fullRange.contains (full) && curveRange.contains (curve) &&
               ceilingRange.contains (ceiling) && full - start >= narrowestWindow - 1.0e-6f;
    }

    // The shaped value of a controller value in 0..1. The straight response passes it through untouched.
    float shape (float input) const
    {
        if (isStraight())
            return input;
        if (input <= start)
            return 0.0f;
        const float travel = std::min ((input - start) / (full - start), 1.0f);
        // The curve is an exponent: 3^-1 lifts the middle of the travel, 3^+1 holds it back.
        return std::pow (travel, std::pow (3.0f, curve)) * ceiling;
    }
};

struct WindSettings
{
    static constexpr WindSettingRange bendRangeRange{1.0f, 24.0f, 2.0f}; // semitones either way
    static constexpr int lowestOctave = -2, highestOctave = 2;
    static constexpr int lowestSemitone = -11, highestSemitone = 11;
    // The whole transpositions the octaves and semitones reach together.
    static constexpr int lowestTransposition = 12 * lowestOctave + lowestSemitone;
    static constexpr int highestTransposition = 12 * highestOctave + highestSemitone;

    BreathResponse response;
    float bendRange = bendRangeRange.defaultValue;
    int transposeOctaves = 0;
    int transposeSemitones = 0;

    bool operator== (const WindSettings&) const = default;

    int transposition() const { return 12 * transposeOctaves + transposeSemitones; }

    // Octaves and the semitones left over share the sign, so both stay within their ranges for any
    // transposition between the lowest and the highest: -14 is one octave and two semitones down.
    void setTransposition (int semitones)
    {
        transposeOctaves = semitones / 12;
        transposeSemitones = semitones % 12;
    }

    bool isValid() const
    {
        return response.isValid() && bendRangeRange.contains (bendRange) && transposeOctaves >= lowestOctave &&
               transposeOctaves <= highestOctave && transposeSemitones >= lowestSemitone &&
               transposeSemitones <= highestSemitone;
    }
};

// A ready set-up: how one kind of wind controller sends, and what the player's fingering asks.
struct WindSetup
{
    const char* word;     // tolvo-render's --setup
    const char* menuText; // the "Wind controller" menus
    BreathSource source;
    WindSettings settings;
};

// Breath controllers rest a little above zero and few players reach the very top, so the ready
// set-ups open the window slightly inside both ends. A B-flat instrument sounds a tone below the
// written note and an E-flat alto a major sixth below.
inline constexpr BreathResponse controllerWindow{0.04f, 0.96f, 0.0f, 1.0f};
inline constexpr std::array<WindSetup, 5> windSetups{{
    {"cc2", "Breath on CC2", BreathSource::breathCC2, {controllerWindow, 2.0f, 0, 0}},
    {"cc11", "Breath on CC11", BreathSource::expressionOnly, {controllerWindow, 2.0f, 0, 0}},
    {"pressure", "Breath as channel pressure", BreathSource::aftertouch, {controllerWindow, 2.0f, 0, 0}},
    {"bflat", "B\xe2\x99\xad fingering (breath on CC2)", BreathSource::breathCC2, {controllerWindow, 2.0f, 0, -2}},
    {"eflat", "E\xe2\x99\xad fingering (breath on CC2)", BreathSource::breathCC2, {controllerWindow, 2.0f, 0, -9}},
}};

// The set-up the current choice is, if it is one.
inline const WindSetup* windSetupMatching (BreathSource source, const WindSettings& settings)
{
    for (const auto& setup : windSetups)
        if (setup.source == source && setup.settings == settings)
            return &setup;
    return nullptr;
}

inline const WindSetup* windSetupNamed (std::string_view word)
{
    for (const auto& setup : windSetups)
        if (word == setup.word)
            return &setup;
    return nullptr;
}
