#pragma once

#include <cstdint>

// How the voice articulates a note: attack, scoop, release, glide, vibrato, trill and spectral
// colour. The processor builds one on the audio thread and copies it whole into the voice; the
// defaults are the "Swell" attack with "Auto" vibrato, no trill and "Continuous" trills.
struct ArticulationSettings
{
    float attackMs = 750.0f;
    float attackCurve = -0.7f; // envelope = progress^(2^(2 * curve)), curve clamped to -1..1
    float scoopCents = 60.0f;  // a fresh note starts this far flat
    float scoopMs = 900.0f;
    float attackNoise = 0.0f; // onset boost of the noise bands above 700 Hz, 0..1
    float releaseMs = 300.0f;
    float glideMs = 35.0f;  // time constant of the legato glide
    float legatoDip = 0.4f; // level dip on a legato change, 0..1
    float vibRateHz = 4.2f;
    float vibDepthCents = 15.0f;
    float vibAmpMod = 0.14f;
    float vibDelayMs = 400.0f;
    float vibFadeMs = 1400.0f;
    float vibIrregularity = 0.2f;
    float vibDepthSpread = 0.25f;
    float trillSemitones = 0.0f; // 0 or less: no trill
    std::int32_t trillRepeats = 1000;
    float trillDelayMs = 40.0f;
    float trillRiseMs = 16.0f;
    float trillHoldMs = 55.0f;
    float trillFallMs = 34.0f;
    float trillGapMs = 34.0f;
    float trillDipDb = 4.0f; // the upper trill note is this much quieter
    float trillAccentDb = 3.0f;
    float trillLevelFloor = 0.75f;
    float trillBrightDb = 11.0f;
    float onsetBrightDelayMs = 250.0f;
    float onsetBrightMs = 1000.0f;
    float partialJitter = 0.35f;
    float noiseLevel = 1.0f;
    float a4Hz = 446.0f; // tuning reaches the voice only through this field
    float outputGain = 1.0f;
};

static_assert (sizeof (ArticulationSettings) == 32 * 4, "ArticulationSettings is 32 four-byte fields");
