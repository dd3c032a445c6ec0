#pragma once

// An instrument chosen for the processor, as one step of the window's Edit > "Undo" history: the sound
// before the choice and after it (the tone profile or none, A4, the breath ceiling, vibrato amount and
// speed, the attack, and the chosen instrument's name, or none), so that undo brings back exactly what
// played before, down to the saved state, and redo the instrument. Message thread only.

#include "processor/TolvoProcessor.h"

#include <juce_data_structures/juce_data_structures.h>

#include <memory>
#include <optional>

class InstrumentChange : public juce::UndoableAction
{
public:
    // Chooses the instrument and returns the step that holds both sounds. An instrument the processor
    // refuses changes nothing and returns null with the reason in `reason` when given.
    static std::unique_ptr<InstrumentChange> apply (TolvoProcessor& processor, const Instrument& instrument,
                                                    juce::String* reason = nullptr);

    // Chooses the instrument through `history` as one step named after it, or, without a history (in a
    // host, which keeps its own), chooses it alone. False, with the reason, when it is refused.
    static bool choose (TolvoProcessor& processor, const Instrument& instrument, juce::UndoManager* history,
                        juce::String* reason = nullptr);

    // The instrument's sound, again (it is already in place when the step is recorded).
    bool perform() override;
    // The sound from before the choice.
    bool undo() override;

private:
    struct Sound
    {
        std::optional<ToneProfile> profile;
        std::optional<juce::String> instrument;
        float a4Normalised = 0.0f; // as the host sees the parameter, so it is set back as it was read
        WindSettings wind;
        ToneProfile::FittedSettings settings; // the player's settings a fit sets, every one of them
    };

    InstrumentChange (TolvoProcessor& processorToChange, Sound soundBefore, Sound soundAfter)
        : processor (processorToChange), before (std::move (soundBefore)), after (std::move (soundAfter))
    {
    }

    static Sound soundOf (const TolvoProcessor& processor);
    static void restore (TolvoProcessor& processor, const Sound& sound);

    TolvoProcessor& processor;
    const Sound before, after;
};
