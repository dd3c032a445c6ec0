#pragma once

// An engine set up without a processor as a processor sets up its own, for the offline renders
// (tolvo-render, the match and the fit): the knobs, a tone profile, a tuning and a saved state, with no
// reference player, reader thread or state tree. Each knob and playing control passes a parameter of
// its own, made from the same tables as the processor's, so the engine gets every value exactly as a
// processor's parameter would hold it and renders the same samples. One thread at a time.

#include "engine/ParameterTable.h"
#include "engine/TolvoEngine.h"
#include "processor/Instrument.h"
#include "processor/TuningChoice.h"
#include "voice/ToneProfile.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>
#include <optional>

class EngineSetup
{
public:
    explicit EngineSetup (TolvoEngine& engineToSetUp);

    TolvoEngine& engine;

    // A knob ("level", "room", "a4", "refLevel" by their places in the table) set as a host sets its
    // parameter, and the value the parameter then shows.
    void setKnob (size_t index, float value);
    float knobValue (size_t index) const;

    // As the processor's setToneProfile: the profile's tables, and the settings its fit found (A4 on
    // its knob). A profile that is not valid changes nothing and returns false with the reason.
    bool setToneProfile (std::optional<ToneProfile> profile, juce::String* reason = nullptr);

    // As the processor's chooseInstrument: the instrument's tone and A4, the settings a fit put on the
    // previous one back at their defaults first. An instrument that is not valid returns false with the
    // reason.
    bool chooseInstrument (const Instrument& instrument, juce::String* reason = nullptr);

    // As the processor's tuning calls: the texts, or a scale or keyboard map file with the other half
    // kept. False, with the reason, for what is refused.
    bool setTuning (const juce::String& scaleText, const juce::String& keyboardMapText, juce::String* reason = nullptr);
    bool loadScale (const juce::File& file, juce::String* reason = nullptr);
    bool loadKeyboardMap (const juce::File& file, juce::String* reason = nullptr);

    // A state blob as the processor's setStateInformation applies it (its parameters, the player's
    // session, the breath source, the tuning and the tone profile), but no recording. False, with the
    // reason, for a blob the processor refuses.
    bool loadState (const void* data, int sizeInBytes, juce::String* reason = nullptr);

    // Right before the first block: a playing control that a state moved reaches the engine here, as
    // a processor's first block takes the move of its parameter, over what was stored since.
    void beforeFirstBlock();

private:
    struct Parameter
    {
        std::unique_ptr<juce::RangedAudioParameter> parameter;
        float value = 0.0f;      // what the parameter holds now, as a processor reads it
        float firstValue = 0.0f; // what it held when made
        void set (float newValue);
        void setNormalised (float normalised);
    };
    static Parameter makeParameter (std::unique_ptr<juce::RangedAudioParameter> parameter);

    std::array<Parameter, parameterTable.size()> knobs;
    std::array<Parameter, playingParameterTable.size()> playing;
    TuningChoice tuning;
    std::optional<ToneProfile> profile;
};
