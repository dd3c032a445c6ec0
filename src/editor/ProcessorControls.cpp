/*
 * Carries the panels' reads and writes over to the processor. A settings write hands
 * changeSettings a small function that alters one member of the settings it is given, so the rest
 * keep their values. Reads fetch the current value at each call and nothing is cached here. A demo
 * request is only stored; its progress is read back through demoState and demoAnswer.
 */
#include "editor/ProcessorControls.h"

namespace
{
// Returns a reference into the settings passed in, so one mapping serves both reading and writing.
// The reference must not outlive those settings. The mod wheel leaves the switch and takes the
// final return.
float& sliderField (PlayerSettings& settings, SettingsSlider slider)
{
    switch (slider)
    {
        case SettingsSlider::vibratoAmount:
            return settings.vibratoAmount;
        case SettingsSlider::vibratoSpeed:
            return settings.vibratoSpeed;
        case SettingsSlider::trillSpeed:
            return settings.trillSpeed;
        case SettingsSlider::modWheel:
            break;
    }
    return settings.modWheel;
}
} // namespace

float ProcessorControls::sliderValue (SettingsSlider slider) const
{
    // A local copy, since sliderField needs settings it could modify.
    auto settings = processor.engine->settingsNow();
    return sliderField (settings, slider);
}

void ProcessorControls::setSliderValue (SettingsSlider slider, float value)
{
    processor.changeSettings ([slider, value] (PlayerSettings& settings) { sliderField (settings, slider) = value; });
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
    processor.changeSettings ([source] (PlayerSettings& settings) { settings.breathSource = source; });
}

WindSettings ProcessorControls::windSettings() const
{
    return processor.windSettings();
}

void ProcessorControls::setWindSettings (const WindSettings& wind)
{
    processor.changeSettings ([&wind] (PlayerSettings& settings) { settings.wind = wind; });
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
    // Clears only the interval; the rest of the articulation stays as chosen, whereas
    // restoreArticulation replaces it whole.
    processor.changeSettings ([] (PlayerSettings& settings) { settings.articulation.trillInterval = 0; });
}

void ProcessorControls::restoreArticulation (const ArticulationChoice& choice)
{
    processor.changeSettings ([&choice] (PlayerSettings& settings) { settings.articulation = choice; });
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
    // There is one slot, so a second command stored before the first is picked up replaces it.
    processor.demoCommand.store (toInt (command));
}

DemoAnswer::Status ProcessorControls::demoAnswer() const
{
    return processor.demoAnswer.status();
}
