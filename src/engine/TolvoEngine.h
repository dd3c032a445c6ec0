#pragma once

// The instrument without a shell: MIDI read as the player means it (keyswitches, controllers and their
// fine parts, the bend range by registered parameter, the Once trill, transposition, tuning and tuning
// messages, MPE, learned controllers, the breath source, its response and gate) playing the one voice,
// through the room and the master level, into a stereo pair. One thread renders (the audio thread, or an
// offline render's own); any thread may store into the atomics, and one other thread publishes tone
// tables and tunings. No framework: the processor, tolvo-render and the match's renderer all play it.

#include "engine/ArticulationChoice.h"
#include "engine/BreathSource.h"
#include "engine/PlayerSettings.h"
#include "engine/KeyswitchTable.h"
#include "engine/LinearRamp.h"
#include "engine/MidiLearn.h"
#include "engine/MpeInput.h"
#include "engine/ParameterTable.h"
#include "engine/RoomReverb.h"
#include "engine/ScopedFlushToZero.h"
#include "engine/TuningExchange.h"
#include "engine/WindSettings.h"
#include "voice/ArticulationSettings.h"
#include "voice/ReedBoreVoice.h"
#include "voice/SpectrumTablesExchange.h"
#include "voice/ToneProfile.h"
#include "voice/TuningTable.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

class TolvoEngine
{
public:
    // The four parameters of the parameter table by their places in it.
    static constexpr size_t numKnobs = parameterTable.size();
    static constexpr size_t levelKnob = 0, roomKnob = 1, a4Knob = 2, refLevelKnob = 3;

    // How long the instrument rings on after the last note: the room's 3.5 s fall by 60 dB, with a
    // margin, so a bounce does not cut the tail.
    static constexpr double tailSeconds = 4.0;

    TolvoEngine();

    // Ready for this rate and block length: clears the voice's and the room's memory and the block
    // buffers, and sets the ramps' length. May allocate. A rate that is not a positive number keeps the
    // last good preparation.
    void prepare (double sampleRate, int maximumBlockSize);

    // One block of numSamples into left() and right(): the voice rendered piecewise so that each event
    // acts at its own sample (positions outside the block act at its edges), then the room and the
    // master level. `events` is any sequence of items with samplePosition, data and numBytes, in
    // order (the framework's MIDI buffer is one). Allocates only when numSamples exceeds the prepared
    // block length.
    template <typename Events>
    void render (int numSamples, const Events& events)
    {
        const ScopedFlushToZero noDenormals;
        beginBlock (numSamples);
        int rendered = 0;
        for (const auto event : events)
        {
            const int position = std::clamp ((int) event.samplePosition, 0, numSamples);
            if (position > rendered)
            {
                renderVoice (rendered, position);
                rendered = position;
            }
            dispatch (event.data, event.numBytes);
        }
        if (rendered < numSamples)
            renderVoice (rendered, numSamples);
        finishBlock (numSamples);
    }

    // The last block's synthesizer output, after the master level; valid until the next render.
    const float* left() const { return synthLeft.data(); }
    const float* right() const { return synthRight.data(); }

    // Any thread: stores each setting into its atomic (a "Once" trill waits for its note again).
    // Settings whose wind set-up is out of range keep the wind set-up as it was.
    void applySettings (const PlayerSettings& settings);

    // Any thread but the renderer's: the engine's part of the settings as its atomics hold them now
    // (articulation, wheel, sliders, wind set-up, breath source, MIDI input and learned controllers;
    // the rest as in `others`).
    PlayerSettings settingsNow (const PlayerSettings& others = {}) const;

    // Any thread but the renderer's: stores only the fields of the engine's part in which `after`
    // differs from `before`, so a change of one setting never writes back another that MIDI may have
    // moved meanwhile. A wind set-up out of range is not stored; a trill interval that changes re-arms
    // the Once rule.
    void storeChanged (const PlayerSettings& before, const PlayerSettings& after);

    // The four knobs ("level", "room", "a4", "refLevel"). The engine keeps values of its own,
    // defaulted, for a render with no host; followKnobs has it read another's (a processor's
    // parameters) instead. A learned controller's value, while one is pending, plays in place of either.
    void setKnob (size_t index, float value) { ownKnobs[index].store (value); }
    void followKnobs (const std::array<const std::atomic<float>*, numKnobs>& sources) { knobSources = sources; }
    float knob (size_t index) const;

    // Written by one other thread, taken at the next block start: the tone tables (null: the fitted
    // tone) and the tuning played keys follow.
    void publishToneTables (const ToneProfile* profile) { toneTables.publish (profile); }
    void publishTuning (const TuningTable& table) { tuningExchange.publish (table); }

    // Whether the notes play as written, untransposed and untuned (the demo's phrase, which is written
    // at the recording's pitch). Set by the renderer's thread before a block.
    void setPlaysAsWritten (bool asWritten) { playsAsWritten = asWritten; }

    // The articulation atomics read as one choice (each loaded on its own).
    ArticulationChoice currentArticulation() const;

    // Stores what a keyswitch row sets, as its MIDI note or its button does. Any thread.
    void selectKeyswitch (const Keyswitch& row);

    // A profile's fitted settings but its A4 (which is a knob's, and the caller's to set): the breath
    // ceiling, vibrato amount and speed and the attack. The rest of the wind set-up is kept.
    void applyFittedSettings (const ToneProfile::FittedSettings& fitted);

    // The wind settings read as one (each loaded on its own), and stored whole. Settings out of
    // their ranges are not stored.
    WindSettings windSettings() const;
    void setWindSettings (const WindSettings& settings);

    BreathSource getBreathSource() const { return (BreathSource) breathSource.load(); }
    // The wheel value the breath is computed from: `modWheel`, or 1 while expression alone blows.
    float breathWheel() const;

    // A playing parameter's value for these settings, and for what the atomics say now; a value the
    // parameter takes, stored into the atomics (a chosen option does what its keyswitch does).
    static float playingValueOf (PlayingControl control, const PlayerSettings& settings);
    float playingValue (PlayingControl control) const;
    void applyPlayingValue (PlayingControl control, float value);

    // What the voice and the room hold, for tests that look inside.
    const ReedBoreVoice& getVoice() const { return voice; }
    const RoomReverb& getRoom() const { return reverb; }

    // Articulation state: written by MIDI on the rendering thread and by a shell on its own.
    std::atomic<float> modWheel{0.45f};
    std::atomic<float> vibratoAmount{1.0f};
    std::atomic<float> vibratoSpeed{1.0f};
    std::atomic<float> trillSpeed{1.0f};
    std::atomic<int> articulationType{toInt (AttackType::swell)};
    std::atomic<bool> autoVibrato{true};
    std::atomic<bool> fastVibrato{false};
    std::atomic<bool> trillContinuous{true};
    std::atomic<int> onceTrillUsed{0};
    std::atomic<int> trillInterval{0}; // semitones above the note: 0, 1 or 2

    // The wind player's settings; the bend range is also set by a controller's RPN 0.
    std::atomic<float> breathStart{BreathResponse::startRange.defaultValue};
    std::atomic<float> breathFull{BreathResponse::fullRange.defaultValue};
    std::atomic<float> breathCurve{BreathResponse::curveRange.defaultValue};
    std::atomic<float> breathCeiling{BreathResponse::ceilingRange.defaultValue};
    std::atomic<float> bendRange{WindSettings::bendRangeRange.defaultValue};
    std::atomic<int> transposeOctaves{0};
    std::atomic<int> transposeSemitones{0};

    // The breath source's latest value and the breath the response made of it, each 0..1. Written by
    // the rendering thread.
    std::atomic<float> breathSourceValue{0.0f};
    std::atomic<float> shapedBreathValue{0.0f};

    // Whether MIDI tuning messages retune the keys; off, they are ignored.
    std::atomic<bool> followTuningMessages{false};

    // "Standard" (false: every channel alike) or "MPE" (true: zones, a bend, a pressure and a slide per
    // channel). A change is taken at the next block, starting MPE from its default zone.
    std::atomic<bool> mpeInput{false};

    // A BreathSource.
    std::atomic<int> breathSource{(int) BreathSource::modWheel};

    // The controllers learned for the knobs, the "Settings" sliders and the keyswitch groups.
    MidiLearn midiLearn;

    // The four knobs' values as a learned controller last set them (NaN: none pending); they play at
    // once. A shell may hand them on to its parameters and clear them.
    std::array<std::atomic<float>, numKnobs> learnedKnob{};

private:
    void beginBlock (int numSamples);
    void finishBlock (int numSamples);
    void renderVoice (int from, int to);
    void runRoom (int numSamples);
    void applyMasterLevel (int numSamples);

    ArticulationSettings buildArticulationSettings() const;
    BreathResponse breathResponse() const;
    void updateBreathAndVibrato();
    void applyKeyswitch (int note);
    void dispatch (const std::uint8_t* data, int numBytes);
    void controllerChange (int controller, int value);
    void applyController (int controller, float unit);
    void registeredParameterData (int controller, int value);
    void noteOn (int note, int velocity, int channel);
    bool dispatchMpe (int status, int channel, int first, int second, int numBytes);
    void followMpeChannel (int channel);
    void applyLearned (MidiLearn::Move move);
    void retuneHeldKeys();

    ReedBoreVoice voice;
    SpectrumTablesExchange toneTables;
    RoomReverb reverb;
    std::vector<float> voiceBuffer, wetLeft, wetRight, synthLeft, synthRight;
    float expression = 1.0f;
    bool playsAsWritten = false;

    std::array<std::atomic<float>, numKnobs> ownKnobs{};
    std::array<const std::atomic<float>*, numKnobs> knobSources{};

    // The coarse part last received of each controller that may send a fine part (mod wheel, breath,
    // expression), or -1 before any: a fine part refines only a coarse part it follows.
    std::array<int, 3> coarsePart{-1, -1, -1};
    // The registered parameter chosen for data entry, 127/127 when none.
    int registeredParameterHigh = 127, registeredParameterLow = 127;
    // The note each held key sounds, so a key lifted after the transposition changed still ends its own;
    // silentKey for a key the tuning leaves unmapped.
    static constexpr std::uint8_t silentKey = 0xff;
    std::array<std::uint8_t, 128> soundingNote{};

    TuningExchange tuningExchange;
    TuningTable playingTuning; // the latest table, as MIDI tuning messages left it

    // MPE as the block plays it, and each channel's last pressure and slide (-1: none yet), which a
    // note from that channel brings with it.
    bool mpePlaying = false;
    MpeInput mpe;
    std::array<int, MpeInput::numChannels> channelPressure{};
    std::array<int, MpeInput::numChannels> channelSlide{};

    LinearRamp masterGain{0.0f};
    // Closes the voice while a shaped breath stays below the response's start: no air, no sound. At 1
    // whenever the response is straight, and then never applied.
    LinearRamp breathGate{1.0f};

    // The reverb is told its settings only when "room" moves; the same settings give the same state.
    float reverbRoom = -1.0f;

    // Samples since the reverb last received anything but silence. prepare clears its memory, so it
    // starts out as long as the tail could ever be; a decayed tail lets a silent block skip the room.
    std::int64_t reverbSilentSamples = 0;
    std::int64_t reverbDecayedAfterSamples = 0;
};
