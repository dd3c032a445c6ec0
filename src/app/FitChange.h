#pragma once

// A fit applied to the processor, as one step of the window's Edit > "Undo" history: the fitted profile
// and what it replaced (the profile or none, and the settings a fit sets: A4, the breath ceiling,
// vibrato amount and speed, attack), so undo brings the sound before the fit back exactly and redo the
// fitted one. Message thread only.

#include "processor/TolvoProcessor.h"

#include <juce_data_structures/juce_data_structures.h>

#include <memory>
#include <optional>

class FitChange : public juce::UndoableAction
{
public:
    // Sets the fitted profile with its settings and returns the step that holds both sounds. A profile
    // the processor refuses changes nothing and returns null with the reason in `reason` when given.
    static std::unique_ptr<FitChange> apply (TolvoProcessor& processor, const ToneProfile& fitted,
                                             juce::String* reason = nullptr);

    // The fitted sound, again (it is already in place when the step is recorded).
    bool perform() override;
    // The sound from before the fit.
    bool undo() override;

private:
    struct Sound
    {
        std::optional<ToneProfile> profile;
        float a4Normalised = 0.0f; // as the host sees the parameter, so it is set back as it was read
        ToneProfile::FittedSettings settings; // the player's settings a fit sets, every one of them
    };

    FitChange (TolvoProcessor& processorToChange, Sound soundBefore, Sound soundAfter)
        : processor (processorToChange), before (std::move (soundBefore)), after (std::move (soundAfter))
    {
    }

    static Sound soundOf (const TolvoProcessor& processor);
    static void restore (TolvoProcessor& processor, const Sound& sound);

    TolvoProcessor& processor;
    const Sound before, after;
};
