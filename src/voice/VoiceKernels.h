#pragma once

#include "voice/ToneProfile.h"
#include "voice/VoiceArithmetic.h"

#include <cstdint>
#include <vector>

// The voice's vector kernels: its random draws, the spectral model of a control frame and the audio-rate
// loop, written once over eight-lane vectors and compiled for each instruction set the voice can run on.
// Every path performs the same operations in the same order in each lane (no fused multiply-add, no
// reassociation), so all of them render exactly the same samples. The voice picks one in prepare.
namespace VoiceKernels
{
using VoiceArithmetic::numNoiseBands;
using VoiceArithmetic::numPartials;
constexpr int lanes = 8; // samples of one control frame, and the width of every vector
constexpr int paddedPartials = 24;
constexpr int paddedBands = 24;              // three vectors; the padding bands are silent
constexpr int maxChunkFrames = 4;            // control frames computed ahead of their audio
constexpr float formantHz = 1700.0f;         // centre of the bump on harmonics and noise bands
constexpr float trillBrightHighHz = 2400.0f; // the trill's brightening: a bump here...
constexpr float trillBrightLowHz = 1200.0f;  // ...less a smaller one here

enum class Path
{
    portable, // plain C++ vectors: SSE2 on x86-64, NEON on ARM, scalar elsewhere
    avx2,     // x86-64 with AVX2
};

// The draws of one control frame, already turned into the values the frame uses.
struct alignas (32) FrameRandom
{
    float slowGaussian[paddedPartials]; // slow wander of harmonics 1..24
    float fastGaussian[paddedPartials]; // fast wander of harmonics 1..24
    float otherGaussian[lanes];         // vibrato rate and depth wander, level and pitch wander
    float white[lanes];                 // the breath noise of the frame's eight samples, unit variance
    std::uint32_t noiseState[lanes];    // the generator's state after each noise draw
};

// Inputs of the spectral model for one frame, worked out by the voice's scalar control code.
struct SpectrumInput
{
    double logFrequency; // log2 of the fundamental in Hz, in double
    float frequencyHz;
    float nyquistLimit;
    float dynamics;
    float onsetBrightness;
    float registerPosition;
    float voiceAmplitude; // RMS of the harmonic sum
    float trillEnergy;
    float trillBrightDb;
    float wanderScale; // partialJitter, at least 0
    float slowA, slowNoise, fastA, fastNoise;
    float noiseGainScale; // the noise level for a harmonic RMS of 1, times noiseLevel
    float burst;          // onset boost of the bands above 700 Hz
    float noiseOffsetDb;  // added to every band's level
    float harmonicFormantDb;
    // The pitch anchor at or below the frame's pitch (the lowest below them all) and how far the tone has
    // moved from it toward the next (0..1, already eased); used only when the tables have anchors.
    int anchorBelow;
    float anchorWeight;
    bool snap; // set levels at once instead of ramping to them
};

// Spectral state carried from frame to frame (in the voice, harmonic and band order).
struct SpectrumState
{
    float* slowJitter;         // paddedPartials
    float* fastJitter;         // paddedPartials
    const float* slowJitterDb; // paddedPartials: each harmonic's table value
    const float* fastJitterDb;
    const float* noiseFormantBandDb; // paddedBands
    float* partialAmp;               // paddedPartials
    float* bandGain;                 // paddedBands
};

// One run of samples within one control frame: where the ramps start and how they step. A partial's
// amplitude at sample i of the frame is partialAmp + i * partialAmpStep (a band's gain likewise), whichever
// run renders sample i, so a frame split between render calls sounds exactly as a whole one.
struct alignas (32) Segment
{
    float partialAmp[paddedPartials]; // at the frame's first sample
    float partialAmpStep[paddedPartials];
    float bandGain[paddedBands]; // at the frame's first sample
    float bandGainStep[paddedBands];
    float white[lanes];
    double phaseIncrement;
    float firstLane; // the segment's first sample within the frame
    int count;       // samples, 1..8
    int sounding;    // partials summed: those above hold amplitude and step exactly 0
};

// The audio-rate state the kernels advance.
struct AudioState
{
    double* oscPhase;
    const float* partialCos; // paddedPartials
    const float* partialSin;
    const float* bandB0; // paddedBands
    const float* bandB2;
    const float* bandA1;
    const float* bandA2;
    float* bandS1;
    float* bandS2;
};

// Images of the generator's state under the jumps each lane of a frame's draws needs, by nibble.
struct JumpTables
{
    static constexpr int groups = 5; // slow wander x3 (the fast wander follows it), the other four, the noise
    std::uint32_t image[groups][8][16][lanes];
};
const JumpTables& jumpTables();

// The tables of the tone that a profile may make follow the register, laid out for the kernels.
struct RegisterTone
{
    // The harmonic envelope's base and dynamics tables at each breakpoint segment's lower breakpoint, and
    // their slopes per octave within the segment.
    float dynamicsAt[paddedPartials], baseAt[paddedPartials];
    float dynamicsSlope[paddedPartials], baseSlope[paddedPartials];
    float lowBase[lanes];             // the six lowest harmonics' base corrections, padded to one vector
    float harmonicDb[paddedPartials]; // the odd/even balance: + half for odd harmonics, - half for even
    float bandBaseDb[paddedBands];    // the noise bands' base levels, padding bands silent
    float topRollOffDbPerOctave;      // the fall above the top breakpoint
    float levelWanderScale;           // of the voice's own level wander
};

// The spectral tables laid out for the kernels, made once for the process.
struct alignas (32) SpectrumTables
{
    // The harmonic envelope's breakpoint segments (21, padded): each table's value at the segment's lower
    // breakpoint and its slope per octave within the segment.
    float breakpoint[paddedPartials];
    float breakpointAbove[paddedPartials]; // the segment's upper breakpoint; infinite for the last segment
    float onsetAt[paddedPartials], curveAt[paddedPartials];
    float onsetSlope[paddedPartials], curveSlope[paddedPartials];
    // The six lowest harmonics' corrections, padded to one vector.
    float lowDynamics[lanes], lowOnset[lanes], lowRegister[lanes];
    float log2Formant, log2TrillBrightHigh, log2TrillBrightLow;
    // The noise bands, padded with silent bands far above any Nyquist limit.
    float bandHz[paddedBands], bandDynamicsDb[paddedBands], bandOnsetDb[paddedBands];
    // The tone at every pitch (its odd/even balance is not played) where the tone does not follow the
    // register.
    RegisterTone tone;

    // A profile's tone at each of its pitch anchors (none for the fitted tables and a profile that does
    // not follow the register), and how far each value moves on the way to the next anchor (zero for the
    // highest): between two anchors a frame plays tone + towardNext * weight.
    struct Register
    {
        RegisterTone tone, towardNext;
    };
    static constexpr int maxAnchors = (int) ToneProfile::maxAnchors;
    int anchorCount;
    float anchorNote[maxAnchors];        // sorted, at A4 = 440 Hz
    float anchorSpanInverse[maxAnchors]; // 1 / the semitones to the next anchor; 0 for the highest
    Register anchor[maxAnchors];
    float attackTimeScale;      // 1 for the fitted tables
    float onsetBrightnessScale; // 1 for the fitted tables
};
const SpectrumTables& spectrumTables();
// The same tables with a profile's offsets added (no allocation; for the message thread, not per frame).
SpectrumTables spectrumTablesFor (const ToneProfile& profile);

struct Kernels
{
    void (*drawFrame) (std::uint32_t state, const JumpTables& tables, FrameRandom& out);
    // Wander, harmonic levels, partial targets and noise-band gains; the new ramps go into `segment`.
    // Returns the number of harmonics below the Nyquist limit.
    int (*spectrum) (const SpectrumInput& in, const FrameRandom& random, const SpectrumTables& tables,
                     SpectrumState& state, Segment& segment);
    // Renders `count` segments back to back into out.
    void (*render) (const Segment* segments, int count, AudioState& state, float* out);
};

const Kernels& kernelsFor (Path path);
bool isSupported (Path path);
std::vector<Path> supportedPaths();
Path bestPath();

// For tests and benchmarks: the path the next prepare picks, instead of the best one (when supported).
void overridePath (const Path* path);
Path chosenPath();
} // namespace VoiceKernels
