#pragma once

// The scripted performances' own generator (splitmix64), so the scores do not depend on the standard
// library: the same seed gives the same performance on every platform.

#include <cstdint>

class ScriptRandom
{
public:
    explicit ScriptRandom (std::uint64_t seed) : state (seed) {}

    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }

    int below (int n) { return (int) (next() % (std::uint64_t) n); }

    // A float in [lo, hi] on a grid of 1/1024 steps, exactly representable whatever the platform.
    float between (float lo, float hi) { return lo + (hi - lo) * (float) below (1025) / 1024.0f; }

private:
    std::uint64_t state;
};
