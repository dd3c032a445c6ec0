#include "processor/EngineSetup.h"

#include "processor/InstrumentParameters.h"
#include "processor/StateReader.h"
#include "processor/ToneProfileXml.h"

EngineSetup::Parameter EngineSetup::makeParameter (std::unique_ptr<juce::RangedAudioParameter> made)
{
    Parameter p;
    p.parameter = std::move (made);
    // As the processor's parameter tree starts out: its default, mapped back without being snapped.
    p.value = p.parameter->getNormalisableRange().convertFrom0to1 (p.parameter->getDefaultValue());
    p.firstValue = p.value;
    return p;
}

void EngineSetup::Parameter::set (float newValue)
{
    setNormalised (parameter->convertTo0to1 (newValue));
}

void EngineSetup::Parameter::setNormalised (float normalised)
{
    parameter->setValue (normalised);
    value = parameter->convertFrom0to1 (parameter->getValue());
}

EngineSetup::EngineSetup (TolvoEngine& engineToSetUp) : engine (engineToSetUp)
{
    for (size_t i = 0; i < knobs.size(); ++i)
    {
        knobs[i] = makeParameter (InstrumentParameters::make (parameterTable[i]));
        engine.setKnob (i, knobs[i].value);
    }
    for (size_t i = 0; i < playing.size(); ++i)
        playing[i] = makeParameter (InstrumentParameters::make (playingParameterTable[i]));
}

void EngineSetup::setKnob (size_t index, float value)
{
    knobs[index].set (value);
    engine.setKnob (index, knobs[index].value);
}

float EngineSetup::knobValue (size_t index) const
{
    const auto& parameter = *knobs[index].parameter;
    return parameter.getNormalisableRange().convertFrom0to1 (parameter.getValue());
}

bool EngineSetup::setToneProfile (std::optional<ToneProfile> newProfile, juce::String* reason)
{
    if (newProfile.has_value())
    {
        // The fitted settings pass the same checks as the PROFILE element's reader.
        juce::String problem;
        if (!ToneProfileXml::read (*ToneProfileXml::write (*newProfile), &problem).has_value())
        {
            if (reason != nullptr)
                *reason = problem;
            return false;
        }
        const auto& fitted = newProfile->fitted;
        if (fitted.a4Hz.has_value())
            setKnob (TolvoEngine::a4Knob, *fitted.a4Hz);
        engine.applyFittedSettings (fitted);
    }
    profile = std::move (newProfile);
    engine.publishToneTables (profile.has_value() ? &*profile : nullptr);
    return true;
}

bool EngineSetup::chooseInstrument (const Instrument& instrument, juce::String* reason)
{
    if (const auto problem = instrument.problem())
    {
        if (reason != nullptr)
            *reason = juce::String (*problem);
        return false;
    }
    // What one instrument's fit set must not stay with the next: back to the defaults first, then the
    // tone brings what its own fit found.
    auto& a4 = knobs[TolvoEngine::a4Knob];
    if (const float wanted = a4.parameter->convertTo0to1 (instrument.a4Hz); a4.parameter->getValue() != wanted)
    {
        a4.setNormalised (wanted);
        engine.setKnob (TolvoEngine::a4Knob, a4.value);
    }
    auto wind = engine.windSettings();
    wind.response.ceiling = BreathResponse::ceilingRange.defaultValue;
    engine.setWindSettings (wind);
    engine.vibratoAmount.store (PlayerSettings{}.vibratoAmount);
    engine.vibratoSpeed.store (PlayerSettings{}.vibratoSpeed);
    return setToneProfile (instrument.playedProfile(), reason);
}

bool EngineSetup::setTuning (const juce::String& scaleText, const juce::String& keyboardMapText, juce::String* reason)
{
    auto choice = TuningChoice::read (scaleText, keyboardMapText, reason);
    if (!choice.has_value())
        return false;
    tuning = std::move (*choice);
    engine.publishTuning (tuning.table);
    return true;
}

bool EngineSetup::loadScale (const juce::File& file, juce::String* reason)
{
    const auto text = TuningChoice::fileText (file, reason);
    return text.has_value() && setTuning (*text, tuning.keyboardMapText, reason);
}

bool EngineSetup::loadKeyboardMap (const juce::File& file, juce::String* reason)
{
    const auto text = TuningChoice::fileText (file, reason);
    return text.has_value() && setTuning (tuning.scaleText, *text, reason);
}

bool EngineSetup::loadState (const void* data, int sizeInBytes, juce::String* reason)
{
    // Read over a fresh instrument's settings, as a fresh processor reads it.
    auto state = StateReader::read (data, sizeInBytes, reason);
    if (!state.has_value())
        return false;
    const auto& settings = state->settings.settings;

    // The parameter tree as the processor replaces it: a value equal to what a parameter holds leaves
    // it alone, and a parameter the state does not name goes back to its default.
    const auto fromState = [&state] (Parameter& p, const char* id)
    {
        const auto child = state->tree.getChildWithProperty ("id", id);
        const float value = child.isValid()
                                ? (float) child.getProperty ("value", p.parameter->convertFrom0to1 (p.parameter->getDefaultValue()))
                                : p.parameter->convertFrom0to1 (p.parameter->getDefaultValue());
        if (value != p.value)
            p.set (value);
    };
    for (size_t i = 0; i < knobs.size(); ++i)
    {
        fromState (knobs[i], parameterTable[i].id);
        engine.setKnob (i, knobs[i].value);
    }
    // The playing controls take the session's values, as the processor writes them into the tree.
    for (size_t i = 0; i < playing.size(); ++i)
        if (const float value = TolvoEngine::playingValueOf ((PlayingControl) i, settings); value != playing[i].value)
            playing[i].set (value);

    engine.applySettings (settings);
    const auto text = [] (const std::string& utf8) { return juce::String::fromUTF8 (utf8.data(), (int) utf8.size()); };
    setTuning (text (settings.tuningScale), text (settings.tuningKeyboardMap));
    profile = std::move (state->toneProfile);
    engine.publishToneTables (profile.has_value() ? &*profile : nullptr);
    return true;
}

void EngineSetup::beforeFirstBlock()
{
    for (size_t i = 0; i < playing.size(); ++i)
        if (playing[i].value != playing[i].firstValue)
            engine.applyPlayingValue ((PlayingControl) i, playing[i].value);
}
