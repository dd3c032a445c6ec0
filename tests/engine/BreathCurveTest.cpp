// The breath curve run backwards, as the transcription of a take uses it: the wheel found for the breath
// any wheel position blows is that position, and breath outside the curve's reach lands at its ends.

#include "engine/BreathCurve.h"

#include <gtest/gtest.h>

#include <cmath>

TEST (BreathCurve, TheWheelFoundForABreathBlowsIt)
{
    for (int wheel = 0; wheel <= 127; ++wheel)
    {
        SCOPED_TRACE (wheel);
        const float breath = BreathCurve::breath ((float) wheel / 127.0f, 1.0f);
        EXPECT_EQ (std::lround (BreathCurve::wheelFor (breath) * 127.0f), wheel);
    }
    // Half the wheel already blows two thirds of full breath, which is 1.40.
    EXPECT_FLOAT_EQ (BreathCurve::breath (1.0f, 1.0f), 1.40f);
    EXPECT_NEAR (BreathCurve::breath (0.5f, 1.0f) / BreathCurve::full, 2.0f / 3.0f, 0.03f);

    EXPECT_EQ (BreathCurve::wheelFor (0.0f), 0.0f);
    EXPECT_EQ (BreathCurve::wheelFor (BreathCurve::floor), 0.0f);
    EXPECT_EQ (BreathCurve::wheelFor (2.0f), 1.0f);
}
