/*
 * Holds the voice's spectral numbers as parallel arrays: entry i of each envelope table belongs to
 * breakpoint i, and entry i of each noise table to band i, so an entry inserted or moved in one
 * must move in its partners. The literal tables are constant-initialised and can be read during
 * static initialisation; only the log2 breakpoints are computed, from breakpointHz on the first
 * call.
 */
#include "voice/ReedBoreVoiceTables.h"

#include <cmath>

namespace ReedBoreVoiceTables
{
// Entry i is 200 * 2^(i / 4), so four steps double the frequency: entry 0 is 200 Hz, entry 4 is
// 400 Hz.
const std::array<float, numBreakpoints> breakpointHz = {
    200.0f,  237.841f,  282.843f,  336.359f,  400.0f,  475.683f,  565.685f,  672.717f,
    800.0f,  951.366f,  1131.371f, 1345.434f, 1600.0f, 1902.731f, 2262.742f, 2690.869f,
    3200.0f, 3805.463f, 4525.483f, 5381.737f, 6400.0f, 7610.926f,
};

const std::array<float, numBreakpoints>& envelopeBreakpoints()
{
    // A function-local static: its initialisation runs once and is safe against concurrent first use.
    static const std::array<float, numBreakpoints> table = []
    {
        // The logs come out evenly spaced, 0.25 apart: about 7.644 for 200 Hz and 8.644 for 400
        // Hz.
        std::array<float, numBreakpoints> logs{};
        for (int i = 0; i < numBreakpoints; ++i)
            logs[(size_t) i] = std::log2 (breakpointHz[(size_t) i]);
        return logs;
    }();
    return table;
}

const std::array<float, numBreakpoints> baseEnvelopeDb = {
    -41.689f, -41.998f, -42.297f, -42.528f, -43.076f, -43.373f, -42.674f, -40.073f,
    -36.209f, -37.789f, -44.915f, -46.613f, -45.179f, -44.818f, -42.676f, -37.856f,
    -43.025f, -45.764f, -47.792f, -50.657f, -51.851f, -51.524f,
};

// Steepest at entry 14 (2262.742 Hz) and slightly negative from 6400 Hz up, where more dynamics no
// longer raises the level.
const std::array<float, numBreakpoints> dynamicsSlopeDb = {
    1.803f, 2.037f, 2.268f, 2.26f,   2.744f, 3.679f, 5.067f, 6.967f, 7.714f, 9.338f,  9.546f,
    8.995f, 9.286f, 9.479f, 10.639f, 10.11f, 6.598f, 3.725f, 2.429f, 0.856f, -0.023f, -0.401f,
};

const std::array<float, numBreakpoints> onsetSlopeDb = {
    2.246f, 2.44f,  2.634f,  2.836f,  2.958f,  2.962f,  2.827f,  2.558f,  2.289f,  1.944f,  1.54f,
    0.989f, 0.216f, -0.752f, -1.695f, -2.353f, -2.643f, -2.417f, -1.988f, -1.452f, -0.895f, -0.34f,
};

const std::array<float, numBreakpoints> dynamicsCurveDb = {
    -2.406f, -1.794f, -1.181f, -0.528f, 0.017f, 0.466f, 0.821f, 1.093f, 1.625f, 2.023f, 2.543f,
    3.37f,   4.025f,  4.285f,  3.934f,  3.211f, 2.419f, 1.846f, 1.208f, 0.688f, 0.197f, -0.284f,
};

// Harmonic h of group g sits at 6 * g + h - 1: the dynamics value (g = 1) of harmonic 3 is entry
// 8, -1.515.
const std::array<float, 4 * numLowHarmonics> lowHarmonicTable = {
    42.193f, 26.302f, 15.862f, 19.905f, 6.733f,  4.811f,  // base
    -2.785f, -4.421f, -1.515f, 0.579f,  1.919f,  -0.914f, // per unit of dynamics
    -2.736f, -3.144f, -1.041f, -4.578f, -2.672f, -2.797f, // per unit of onset brightness
    0.003f,  2.942f,  -5.044f, 1.385f,  4.711f,  -0.41f,  // per unit of register
};

const std::array<float, numNoiseBands> noiseBandHz = {
    168.369f,  212.132f,  267.27f,   336.739f,  424.264f,  534.539f,  673.477f,  848.528f,  1069.078f,
    1346.954f, 1697.056f, 2138.157f, 2693.909f, 3394.113f, 4276.314f, 5387.818f, 6788.225f,
};

// The six lowest bands share one value here and in the two slope tables below.
const std::array<float, numNoiseBands> noiseBaseDb = {
    -72.166f, -72.166f, -72.166f, -72.166f, -72.166f, -72.166f, -72.955f, -64.722f, -59.96f,
    -68.905f, -59.962f, -60.306f, -58.071f, -57.255f, -73.022f, -82.765f, -88.553f,
};

const std::array<float, numNoiseBands> noiseDynamicsDb = {
    -5.681f, -5.681f, -5.681f, -5.681f, -5.681f, -5.681f, -2.467f, 1.123f,  -0.576f,
    -0.185f, 0.52f,   1.89f,   0.808f,  0.208f,  2.074f,  1.893f,  -1.328f,
};

const std::array<float, numNoiseBands> noiseOnsetDb = {
    1.818f, 1.818f, 1.818f, 1.818f, 1.818f,  1.818f,  0.145f,  4.25f,   1.532f,
    2.023f, 0.241f, 0.647f, -2.75f, -4.612f, -3.279f, -4.005f, -2.302f,
};
} // namespace ReedBoreVoiceTables
