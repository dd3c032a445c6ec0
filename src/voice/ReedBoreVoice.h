#pragma once

#include "voice/ArticulationSettings.h"
#include "voice/VoiceKernels.h"

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

// The instrument's one monophonic voice: a held-note stack with legato, the articulation envelopes,
// and an additive tone of 24 harmonics plus 17 bands of breath noise, re-targeted every 8 samples.
// Audio thread only: prepare, then note events, input writes and render calls in sample order.
// Each render call works out all its control frames first, then their audio in vector kernels chosen for
// the processor in prepare (VoiceKernels); every choice renders the same samples.
class ReedBoreVoice
{
public:
    static constexpr int numPartials = VoiceArithmetic::numPartials;
    static constexpr int numNoiseBands = VoiceArithmetic::numNoiseBands;
    static constexpr int samplesPerFrame = 8;
    static constexpr int maxHeldNotes = 128;
    // The pitch wanders by itself under any player: this many cents, with this correlation time.
    static constexpr float pitchJitterCents = 3.0f;
    static constexpr float pitchJitterSeconds = 0.08f;

    struct HeldNote
    {
        std::int32_t note = 0;
        float velocity = 0.0f;
        float pitch = 0.0f; // the fractional note number it sounds at; the note itself in equal temperament
        bool operator== (const HeldNote&) const = default;
    };

    // A band-pass biquad (transposed direct form II, b1 = 0) with its two state values.
    struct NoiseBand
    {
        float b0 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f, s1 = 0.0f, s2 = 0.0f;
        bool operator== (const NoiseBand&) const = default;
    };

    // The values one control frame derives and uses, kept from the last frame for the owner and tests.
    struct FrameValues
    {
        float levelDb = 0.0f;
        float dynamics = 0.0f;
        float voiceAmplitude = 0.0f; // RMS of the harmonic sum
        float registerPosition = 0.0f;
        int harmonicCount = 0; // harmonics below the Nyquist limit
        float vibratoCents = 0.0f;
        float trillDrive = 0.0f;
        float onsetBrightness = 0.0f;
        bool operator== (const FrameValues&) const = default;
    };

    // A copy of the voice's note, control and synthesis state (not for the audio thread's hot path).
    struct State
    {
        bool gate;
        float targetNote, currentNote, velocity, envelope, attackProgress, releaseStep, legatoGain;
        float attackBurst, breathLevel, onsetClock, scoopClock, scoopOffsetCents;
        float vibPhase, vibClock, vibRateWander, vibDepthWander, noteVibTarget, noteVibFactor, vibFade;
        float vibratoSmoothed, ampModGain, frequencyHz, trillClock, trillPosition, trillEnergy;
        double oscPhase;
        std::array<float, numPartials> partialAmp, partialAmpStep, partialCos, partialSin;
        std::array<float, numPartials> slowJitter, fastJitter;
        float levelJitter, pitchJitter;
        std::array<NoiseBand, numNoiseBands> noiseBands;
        std::array<float, numNoiseBands> bandGain, bandGainStep;
        bool snapNext;
        std::uint32_t rngState;
        double sampleRate;
        std::int32_t frameCounter;
        FrameValues lastFrame;
        bool operator== (const State&) const = default;
    };

    ReedBoreVoice();

    // Stores the rate, designs the noise filters and resets. May allocate; call before the first render.
    void prepare (double sampleRate);
    // Silences the voice and clears the audio state; pitch, clocks, random state and inputs stay.
    void reset();

    void noteOn (int note, float velocity); // velocity 0..1; sounds at the note's own pitch
    // A key that sounds at `pitch`, a fractional note number (69 = A4 at a4Hz): how a tuning plays.
    void noteOn (int note, float velocity, float pitch);
    // A held key now sounds at `pitch`; the voice glides there when it is the key playing. Keys not held
    // are left alone.
    void retune (int note, float pitch);
    void noteOff (int note);
    void allNotesOff();

    // The spectral tables the control frames read from now on: the fitted ones (VoiceKernels::spectrumTables)
    // until this is called, or a profile's (VoiceKernels::spectrumTablesFor). They must outlive their use.
    // Between render calls; no allocation.
    void useSpectrumTables (const VoiceKernels::SpectrumTables& tables) { spectrumTables = &tables; }

    // Writes numSamples mono samples (overwriting out); a silent voice only writes zeros.
    void render (float* out, int numSamples);

    bool isSilent() const { return !gate && !(envelope > 0.00001f); }

    State getState() const;
    const std::vector<HeldNote>& getHeldNotes() const { return heldNotes; }

    // The level in dB of harmonic `harmonic` (from 1) at freq Hz, from the fitted spectral tables alone.
    static float harmonicLevelDb (float freq, int harmonic, float dynamics, float onsetBrightness,
                                  float registerPosition);

private:
    // Model constants: set here and never changed.
    float levelOffsetDb = -39.0f;
    float levelPerBreathDb = 20.0f;
    float outputRefDb = 8.0f;
    float noiseOffsetDb = 0.0f;
    float harmonicFormantDb = 2.0f;
    float noiseFormantDb = 8.0f;
    std::array<float, 8> slowJitterDb{0.5f, 1.0f, 3.8f, 5.0f, 5.8f, 6.9f, 6.9f, 6.9f};
    std::array<float, 8> fastJitterDb{0.2f, 0.5f, 1.2f, 1.5f, 2.0f, 2.5f, 2.5f, 2.5f};
    float slowJitterSeconds = 0.25f;
    float fastJitterSeconds = 0.03f;
    float levelJitterDb = 0.8f;
    float levelJitterSeconds = 0.08f;

    // Note and control state.
    std::vector<HeldNote> heldNotes; // press order, newest last; capacity reserved up front
    bool gate = false;
    float targetNote = 69.0f;
    float currentNote = 69.0f;
    float velocity = 0.8f;
    float envelope = 0.0f;
    float attackProgress = 0.0f;
    float releaseStep = 0.0f;
    float legatoGain = 1.0f;
    float attackBurst = 0.0f;
    float breathLevel = 0.8f;
    float onsetClock = 0.0f;
    float scoopClock = 0.0f;
    float scoopOffsetCents = 0.0f;
    float vibPhase = 0.0f;
    float vibClock = 0.0f;
    float vibRateWander = 0.0f;
    float vibDepthWander = 0.0f;
    float noteVibTarget = 1.0f;
    float noteVibFactor = 1.0f;
    float vibFade = 0.0f;

public:
    float vibratoInput = 0.0f; // vibrato amount written by the owner; 0 = no vibrato

private:
    float vibratoSmoothed = 0.0f;

public:
    float breathInput = 1.0f;        // breath pressure written by the owner; used within 0..1.45
    float pitchBendSemitones = 0.0f; // pitch-bend offset written by the owner

private:
    float ampModGain = 1.0f;
    float frequencyHz = 440.0f;
    float trillClock = 1e9f;
    float trillPosition = 0.0f;
    float trillEnergy = 0.0f;

    // Synthesis state. Per-partial and per-band arrays are padded to whole eight-lane vectors; the padding
    // stays silent.
    static constexpr int paddedPartials = VoiceKernels::paddedPartials;
    static constexpr int paddedBands = VoiceKernels::paddedBands;
    using PartialArray = std::array<float, paddedPartials>;
    using BandArray = std::array<float, paddedBands>;
    double oscPhase = 0.0;
    alignas (32) PartialArray partialAmp{};
    alignas (32) PartialArray partialCos{};
    alignas (32) PartialArray partialSin{};
    alignas (32) PartialArray slowJitter{};
    alignas (32) PartialArray fastJitter{};
    float levelJitter = 0.0f;
    float pitchJitter = 0.0f;
    alignas (32) BandArray bandB0{};
    alignas (32) BandArray bandB2{};
    alignas (32) BandArray bandA1{};
    alignas (32) BandArray bandA2{};
    alignas (32) BandArray bandS1{};
    alignas (32) BandArray bandS2{};
    alignas (32) BandArray bandGain{};
    bool snapNext = true;
    std::uint32_t rngState = 22222;
    double sampleRate = 48000.0;
    std::int32_t frameCounter = 0;

public:
    ArticulationSettings settings; // copied in whole by the owner between calls

private:
    // Derived from the sample rate and the model constants (constructor, prepare), so the frame does not
    // recompute them; each holds exactly the value the frame would compute.
    struct FrameConstants
    {
        float dt = 0.0f;           // seconds per control frame
        float nyquistLimit = 0.0f; // harmonics and noise bands must lie below this
        float smooth30ms = 0.0f;   // one-pole factors a(tau) = exp(-dt / tau)
        float smooth60ms = 0.0f;
        float smooth80ms = 0.0f;
        float smooth150ms = 0.0f;
        float smooth20ms = 0.0f;
        float vibRateWanderA = 0.0f, vibRateWanderNoise = 0.0f; // a and sqrt(1 - a^2)
        float vibDepthWanderA = 0.0f, vibDepthWanderNoise = 0.0f;
        float slowJitterA = 0.0f, slowJitterNoise = 0.0f;
        float fastJitterA = 0.0f, fastJitterNoise = 0.0f;
        float levelJitterA = 0.0f, levelJitterNoise = 0.0f;
        float pitchJitterA = 0.0f, pitchJitterNoise = 0.0f;
    };
    FrameConstants frame;
    alignas (32) BandArray noiseFormantBandDb{};       // the formant bump at each band centre
    alignas (32) PartialArray slowJitterDbOfPartial{}; // the wander tables, one entry per partial
    alignas (32) PartialArray fastJitterDbOfPartial{};
    // Values derived from one settings field, remade when that field changes. The "made for" values
    // start as NaN, which equals nothing, so the first frame always makes them.
    float glideMsUsed = std::numeric_limits<float>::quiet_NaN();     // glideMs that glideFactor was made for
    float glideFactor = 0.0f;                                        // 1 - exp(-1 / glide frames)
    float attackCurveUsed = std::numeric_limits<float>::quiet_NaN(); // attackCurve of attackExponent
    float attackExponent = 1.0f;                                     // 2^(2 * attackCurve clamped to -1..1)
    FrameValues lastFrame;

    // The kernels chosen in prepare, and the frames of one render call worked out ahead of their audio.
    const VoiceKernels::Kernels* kernels = nullptr;
    const VoiceKernels::JumpTables* jumpTables = nullptr;
    const VoiceKernels::SpectrumTables* spectrumTables = nullptr;
    VoiceKernels::FrameRandom frameRandom;
    std::array<VoiceKernels::Segment, VoiceKernels::maxChunkFrames + 1> segments;
    VoiceKernels::Segment currentFrame{}; // ramps of the frame under way: where they start, how they step

    // harmonicLevelDb for `count` (at most numPartials) consecutive harmonics from firstHarmonic on,
    // given the log2 of their frequencies.
    static void envelopeLevelsDb (const float* logFreq, int count, int firstHarmonic, float dynamics,
                                  float onsetBrightness, float registerPosition, float* levelDb);
    void computeFrameConstants();
    void startNote (float pitch, float noteVelocity);
    void startRelease();

    // The control frame, in the order its values depend on each other.
    void updateControl (VoiceKernels::Segment& segment);
    void glide();
    float vibrato(); // returns the vibrato's pitch offset in cents
    float trill();   // returns the trill drive
    void scoop();
    void levelAndPitchWander();
    void pitch (float vibratoCents);
    void envelopeStep();
    void smoothBreath();
    float onsetBrightness();
    void levelAndSpectrum (float onsetBrightness, VoiceKernels::Segment& segment);

    void continueSegment (VoiceKernels::Segment& segment, int count);
    static std::array<float, numPartials> firstPartials (const float* values);
    static std::array<float, numNoiseBands> firstBands (const float* values);
    std::array<NoiseBand, numNoiseBands> noiseBandsForState() const;

    float nextUniform();
    float nextGaussian();
};
