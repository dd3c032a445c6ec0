#pragma once

// A stereo room for the dry mono voice: pre-delay, three series all-pass diffusers and an eight-line
// feedback delay network with Householder mixing, per-line decay and damping. The processor prepares it
// when the device starts and calls update and process once per block, all on the audio thread.

#include <array>
#include <cstdint>
#include <vector>

struct ReverbSettings
{
    float decaySeconds = 3.5f; // time for the tail to fall by 60 dB
    float dampingHz = 7000.0f; // corner of the low-pass in every feedback path
    float preDelayMs = 14.0f;
    float mix = 0.5f;          // wet amount 0..1
};

class RoomReverb
{
public:
    static constexpr int numDiffusers = 3;
    static constexpr int numLines = 8;

    // Sizes and clears every buffer; the only call that allocates.
    void prepare (double newSampleRate);

    // Stores the settings and derives the coefficients; never clears the tail.
    void update (const ReverbSettings& newSettings);

    // Reads numSamples from in and writes the dry-plus-wet stereo result; in may alias an output.
    void process (const float* in, float* outLeft, float* outRight, int numSamples);

    // Silences the tail: zeros every delay memory and damping state, positions stay.
    void clear();

private:
    // The network runs in chunks no longer than its shortest line, so nothing written within a chunk
    // is read back in the same chunk: each stage can then sweep the whole chunk at once.
    static constexpr int maxChunk = 256;

    void processChunk (const float* in, float* outLeft, float* outRight, int numSamples);

    struct Allpass
    {
        std::vector<float> buffer;
        std::int32_t position = 0;
        float gain = 0.6f;
    };

    struct DelayLine
    {
        std::vector<float> buffer;
        std::int32_t position = 0;
    };

    double sampleRate = 48000.0;
    ReverbSettings settings;
    std::vector<float> preDelayBuffer;
    std::int32_t preDelayWrite = 0;
    std::int32_t preDelaySamples = 0;
    std::array<Allpass, numDiffusers> diffusers;
    std::array<DelayLine, numLines> lines;
    std::array<float, numLines> feedbackGain {};
    std::array<float, numLines> dampState {};
    float dampCoeff = 0.0f;

    int chunkLength = 1;
    std::array<float, maxChunk> diffused {};
    std::array<std::array<float, numLines>, maxChunk> lineOutputs {};
    std::array<std::array<float, numLines>, maxChunk> lineInputs {};
};
