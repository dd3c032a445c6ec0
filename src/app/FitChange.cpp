/*
 * Takes a snapshot of the fitted sound before and after a profile is set, and puts either one back
 * on undo or redo. `apply` makes both snapshots; `perform` and `undo` share `restore`.
 */
#include "app/FitChange.h"

namespace
{
constexpr const char* a4ParameterId = "a4";
} // namespace

FitChange::Sound FitChange::soundOf (const TolvoProcessor& processor)
{
    Sound sound;
    sound.profile = processor.toneProfile();
    if (const auto* a4 = processor.parameters.getParameter (a4ParameterId))
        sound.a4Normalised = a4->getValue();
    sound.settings = processor.engine->settingsNow().fittedPart();
    return sound;
}

std::unique_ptr<FitChange> FitChange::apply (TolvoProcessor& processor, const ToneProfile& fitted,
                                             juce::String* reason)
{
    // Read before `setToneProfile` overwrites it; the second snapshot is read back from the
    // processor, so it holds the values actually in force.
    auto before = soundOf (processor);
    if (!processor.setToneProfile (fitted, reason))
        return nullptr;
    return std::unique_ptr<FitChange> (new FitChange (processor, std::move (before), soundOf (processor)));
}

void FitChange::restore (TolvoProcessor& processor, const Sound& sound)
{
    // The profile first: it brings its own fitted settings, which the remembered ones then replace.
    processor.setToneProfile (sound.profile);
    // Skipped when A4 already has that value, so the host gets no needless notification.
    if (auto* a4 = processor.parameters.getParameter (a4ParameterId);
        a4 != nullptr && a4->getValue() != sound.a4Normalised)
        a4->setValueNotifyingHost (sound.a4Normalised);
    processor.changeSettings ([&sound] (PlayerSettings& settings) { settings.takeFitted (sound.settings); });
}

bool FitChange::perform()
{
    restore (processor, after);
    return true;
}

bool FitChange::undo()
{
    restore (processor, before);
    return true;
}
