#include "editor/ProcessorControls.h"

std::atomic<float>& ProcessorControls::sliderField (SettingsSlider slider) const
{
    switch (slider)
    {
        case SettingsSlider::vibratoAmount:
            return processor.vibratoAmount;
        case SettingsSlider::vibratoSpeed:
            return processor.vibratoSpeed;
        case SettingsSlider::trillSpeed:
            return processor.trillSpeed;
        case SettingsSlider::modWheel:
            break;
    }
    return processor.modWheel;
}

float ProcessorControls::sliderValue (SettingsSlider slider) const
{
    return sliderField (slider).load();
}

void ProcessorControls::setSliderValue (SettingsSlider slider, float value)
{
    sliderField (slider).store (value);
}

float ProcessorControls::breathWheel() const
{
    return processor.breathWheel();
}

BreathSource ProcessorControls::breathSource() const
{
    return processor.getBreathSource();
}

void ProcessorControls::setBreathSource (BreathSource source)
{
    processor.setBreathSource (source);
}

WindSettings ProcessorControls::windSettings() const
{
    return processor.windSettings();
}

void ProcessorControls::setWindSettings (const WindSettings& settings)
{
    processor.setWindSettings (settings);
}

juce::Point<float> ProcessorControls::breathNow() const
{
    return {processor.breathSourceValue.load(), processor.shapedBreathValue.load()};
}

ArticulationChoice ProcessorControls::currentArticulation() const
{
    return processor.currentArticulation();
}

void ProcessorControls::selectKeyswitch (const Keyswitch& row)
{
    processor.selectKeyswitch (row);
}

void ProcessorControls::trillOff()
{
    processor.trillInterval.store (0);
    processor.onceTrillUsed.store (0);
}

void ProcessorControls::restoreArticulation (const ArticulationChoice& choice)
{
    if (choice.trillInterval > 0 && choice.trillInterval != processor.trillInterval.load())
        processor.onceTrillUsed.store (0);
    processor.articulationType.store (choice.articulationType);
    processor.autoVibrato.store (choice.autoVibrato);
    processor.fastVibrato.store (choice.fastVibrato);
    processor.trillInterval.store (choice.trillInterval);
    processor.trillContinuous.store (choice.trillContinuous);
}

bool ProcessorControls::loadReference (const juce::File& file, juce::String* reason)
{
    return processor.loadReference (file, reason);
}

juce::String ProcessorControls::referenceNotice() const
{
    return processor.referenceNotice;
}

DemoState ProcessorControls::demoState() const
{
    return fromInt<DemoState> (processor.demoState.load());
}

void ProcessorControls::requestDemo (DemoCommand command)
{
    processor.demoCommand.store (toInt (command));
}

DemoAnswer::Status ProcessorControls::demoAnswer() const
{
    return processor.demoAnswer.status();
}
