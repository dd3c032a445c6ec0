#pragma once

#include "voice/VoiceArithmetic.h"

#include <array>

// The fitted spectral tables of the reed-bore tone: a harmonic envelope in dB at 22 quarter-octave
// breakpoints (200 Hz .. 7610.926 Hz), corrections for the six lowest harmonics, and the breath noise
// in 17 third-octave bands. Constant data, read by the voice's control frame on the audio thread.
namespace ReedBoreVoiceTables
{
inline constexpr int numBreakpoints = 22;
using VoiceArithmetic::numNoiseBands;
inline constexpr int numLowHarmonics = 6;

// The breakpoint frequencies in Hz, lowest first; the envelope is interpolated over their log2.
extern const std::array<float, numBreakpoints> breakpointHz;

// log2 of breakpointHz, computed once on first use (thread-safe static initialisation).
const std::array<float, numBreakpoints>& envelopeBreakpoints();

extern const std::array<float, numBreakpoints> baseEnvelopeDb;
extern const std::array<float, numBreakpoints> dynamicsSlopeDb;
extern const std::array<float, numBreakpoints> onsetSlopeDb;
extern const std::array<float, numBreakpoints> dynamicsCurveDb;

// Four groups of six (base, per unit of dynamics, per unit of onset brightness, per unit of register);
// harmonic h (1..6) reads the h-th value of each group.
extern const std::array<float, 4 * numLowHarmonics> lowHarmonicTable;

extern const std::array<float, numNoiseBands> noiseBandHz;
extern const std::array<float, numNoiseBands> noiseBaseDb;     // dB of power, relative to the harmonics
extern const std::array<float, numNoiseBands> noiseDynamicsDb; // per unit of dynamics
extern const std::array<float, numNoiseBands> noiseOnsetDb;    // per unit of onset brightness
} // namespace ReedBoreVoiceTables
