#pragma once

// A value that glides to its target in a straight line over a fixed number of samples: the master
// level and the breath gate, so a moved control never clicks. The step arithmetic is the framework's
// linear smoother's, sample for sample, so a render is the same with either. One thread.

#include <cmath>

class LinearRamp
{
public:
    explicit LinearRamp (float initialValue = 0.0f) : current (initialValue), target (initialValue) {}

    // A ramp of floor(rampSeconds x sampleRate) samples from now on; the value jumps to its target.
    void reset (double sampleRate, double rampSeconds)
    {
        stepsToTarget = (int) std::floor (rampSeconds * sampleRate);
        setCurrentAndTarget (target);
    }

    void setCurrentAndTarget (float value)
    {
        target = current = value;
        countdown = 0;
    }

    // A new target starts a ramp; the same target leaves a running ramp alone.
    void setTarget (float newTarget)
    {
        if (newTarget == target)
            return;
        if (stepsToTarget <= 0)
        {
            setCurrentAndTarget (newTarget);
            return;
        }
        target = newTarget;
        countdown = stepsToTarget;
        step = (target - current) / (float) countdown;
    }

    float next()
    {
        if (!isRamping())
            return target;
        --countdown;
        if (isRamping())
            current += step;
        else
            current = target;
        return current;
    }

    bool isRamping() const { return countdown > 0; }
    float targetValue() const { return target; }

private:
    float current, target;
    float step = 0.0f;
    int countdown = 0;
    int stepsToTarget = 0;
};
