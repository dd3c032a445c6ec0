#pragma once

// The breath the voice gets from the wheel (or the breath controller, or pressure) and the expression:
// (wheel^exponent * scale + floor) * expression. The voice adds 20 dB per unit of breath, and its tone
// brightens as it gets louder. The processor blows through it; the transcription of a take runs it
// backwards to find the wheel that blows a heard level. Any thread.

#include <algorithm>
#include <cmath>

struct BreathCurve
{
    // An exponent below 1 opens the lower travel: half the wheel already blows two thirds of full breath.
    static constexpr float exponent = 0.55f;
    // Full wheel blows 1.40 with the floor (+28 dB, the loudest and brightest), just under the 1.45 the
    // voice takes.
    static constexpr float scale = 1.35f;
    // The wheel at rest still blows a little, 1 dB above no breath at all.
    static constexpr float floor = 0.05f;
    // Full wheel with full expression.
    static constexpr float full = scale + floor;

    // The breath of the wheel's shaped place and the expression, each 0..1.
    static float breath (float shapedWheel, float expression)
    {
        return (std::pow (shapedWheel, exponent) * scale + floor) * expression;
    }

    // The wheel's place (0..1) that blows `breathInput` with full expression: 0 at or below the floor,
    // 1 at or above full breath.
    static float wheelFor (float breathInput)
    {
        if (breathInput <= floor)
            return 0.0f;
        return std::min (1.0f, std::pow ((breathInput - floor) / scale, 1.0f / exponent));
    }
};
