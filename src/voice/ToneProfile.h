#pragma once

// A player's own tone: offsets in dB on the voice's fitted tables, a name, and the playing settings a fit
// found. Plain data, made and checked on the message thread; the audio thread only ever sees the voice
// tables built from it (SpectrumTablesExchange).

#include "voice/ReedBoreVoiceTables.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

struct ToneProfile
{
    static constexpr std::size_t maxNameBytes = 120; // UTF-8 bytes; a name, not a document
    static constexpr float maxOffsetDb = 40.0f;      // beyond this an offset is damage, not a tone

    // The settings a fit found beside the tone; each is set only when the fit found it.
    struct FittedSettings
    {
        std::optional<float> a4Hz;
        std::optional<float> modWheelScale; // how far the wheel's travel is stretched
        std::optional<float> vibratoAmount;
        std::optional<float> vibratoSpeed;
        std::optional<int> attackType; // the articulation's attack row
        bool operator== (const FittedSettings&) const = default;
    };

    static constexpr std::size_t numHarmonics = 24;
    static constexpr std::size_t maxAnchors = 6;
    static constexpr float lowestAnchorNote = 12.0f, highestAnchorNote = 120.0f;
    static constexpr float closestAnchorsSemitones = 1.0f;
    static constexpr float defaultTopRollOffDbPerOctave = 10.0f, maxTopRollOffDbPerOctave = 80.0f;
    static constexpr float defaultLevelWanderDb = 0.8f, maxLevelWanderDb = 4.0f;
    static constexpr float minTimeScale = 0.1f, maxTimeScale = 10.0f;
    static constexpr float maxOnsetBrightnessScale = 4.0f;

    // The tone at one pitch of the instrument's range. Between two anchors each value passes from one to
    // the other along a smoothstep of the pitch; below the lowest and above the highest the nearest
    // anchor's values hold.
    struct RegisterAnchor
    {
        float note = 60.0f; // a fractional MIDI note number at A4 = 440 Hz, whatever the tuning plays
        std::array<float, ReedBoreVoiceTables::numBreakpoints> envelopeOffsetDb{};
        std::array<float, ReedBoreVoiceTables::numBreakpoints> dynamicsSlopeOffsetDb{};
        std::array<float, ReedBoreVoiceTables::numLowHarmonics> lowHarmonicOffsetDb{};
        std::array<float, ReedBoreVoiceTables::numNoiseBands> noiseOffsetDb{};
        // Per harmonic (1..24): how far an odd harmonic stands above an even one; an odd harmonic is
        // raised by half of its value, an even one lowered by half.
        std::array<float, numHarmonics> oddEvenDb{};
        // How steeply the partials above the top breakpoint fall, in dB per octave.
        float topRollOffDbPerOctave = defaultTopRollOffDbPerOctave;
        // The depth of the tone's level wander (one standard deviation): its sidebands are the breath
        // heard between the harmonics below about 1 kHz, where the noise bands are far weaker.
        float levelWanderDb = defaultLevelWanderDb;
        bool operator== (const RegisterAnchor&) const = default;
    };

    std::string name;
    std::array<float, ReedBoreVoiceTables::numBreakpoints> envelopeOffsetDb{};      // on baseEnvelopeDb
    std::array<float, ReedBoreVoiceTables::numBreakpoints> dynamicsSlopeOffsetDb{}; // on dynamicsSlopeDb
    std::array<float, ReedBoreVoiceTables::numLowHarmonics> lowHarmonicOffsetDb{};  // on the base row
    std::array<float, ReedBoreVoiceTables::numNoiseBands> noiseOffsetDb{};          // on noiseBaseDb
    FittedSettings fitted;

    // The tone across the instrument's range, lowest note first; on top of the offsets above, which hold
    // at every pitch. None: the tone does not change with pitch (a profile of the first version).
    std::vector<RegisterAnchor> anchors;
    float attackTimeScale = 1.0f;       // the articulation's attack time, stretched or squeezed
    float onsetBrightnessScale = 1.0f;  // how much brighter a note starts than it settles, 1 as fitted

    // True when the profile needs the second version of the format to be stored.
    bool usesSecondVersion() const;

    // Nothing when every offset is a finite number within maxOffsetDb, the anchors are few, sorted, a
    // semitone apart and within range, the other values within their ranges and the name fits; otherwise
    // a one-line reason.
    std::optional<std::string> problem() const;

    // True when every offset is zero: the voice sounds exactly as without a profile.
    bool isNeutral() const;

    bool operator== (const ToneProfile&) const = default;
};
