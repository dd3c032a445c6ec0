/*
 * Turns the choice of an instrument into an undo step made of two snapshots of the processor's
 * sound. choose calls apply, which takes one snapshot before the processor changes and one after;
 * perform and undo each give theirs to restore. A refused choice never reaches the history.
 */
#include "editor/InstrumentChange.h"

namespace
{
constexpr const char* a4ParameterId = "a4";
} // namespace

InstrumentChange::Sound InstrumentChange::soundOf (const TolvoProcessor& processor)
{
    Sound sound;
    sound.profile = processor.toneProfile();
    sound.instrument = processor.chosenInstrument();
    // Without this parameter the value stays 0, and restore, which looks up the same id, leaves it
    // alone too.
    if (const auto* a4 = processor.parameters.getParameter (a4ParameterId))
        sound.a4Normalised = a4->getValue();
    const auto settings = processor.engine->settingsNow();
    sound.wind = settings.wind;
    sound.settings = settings.fittedPart();
    return sound;
}

std::unique_ptr<InstrumentChange> InstrumentChange::apply (TolvoProcessor& processor, const Instrument& instrument,
                                                           juce::String* reason)
{
    // Must be read before chooseInstrument overwrites the sound. The second snapshot is read back
    // from the processor, so redo brings what it made of the instrument.
    auto before = soundOf (processor);
    if (!processor.chooseInstrument (instrument, reason))
        return nullptr;
    return std::unique_ptr<InstrumentChange> (new InstrumentChange (processor, std::move (before), soundOf (processor)));
}

bool InstrumentChange::choose (TolvoProcessor& processor, const Instrument& instrument, juce::UndoManager* history,
                               juce::String* reason)
{
    if (history == nullptr)
        return processor.chooseInstrument (instrument, reason);
    auto change = apply (processor, instrument, reason);
    if (change == nullptr)
        return false;
    history->beginNewTransaction ("Instrument " + juce::String::fromUTF8 (instrument.name.data(), (int) instrument.name.size()));
    // The history takes ownership, hence the release, and calls perform at once, which sets the
    // sound already in place again.
    history->perform (change.release());
    return true;
}

void InstrumentChange::restore (TolvoProcessor& processor, const Sound& sound)
{
    // The profile first: it brings its own fitted settings, which the remembered ones then replace.
    processor.setToneProfile (sound.profile);
    if (auto* a4 = processor.parameters.getParameter (a4ParameterId);
        a4 != nullptr && a4->getValue() != sound.a4Normalised)
        a4->setValueNotifyingHost (sound.a4Normalised);
    processor.changeSettings (
        [&sound] (PlayerSettings& settings)
        {
            settings.wind = sound.wind;
            settings.takeFitted (sound.settings);
        });
    processor.setChosenInstrument (sound.instrument);
}

bool InstrumentChange::perform()
{
    restore (processor, after);
    return true;
}

bool InstrumentChange::undo()
{
    restore (processor, before);
    return true;
}
