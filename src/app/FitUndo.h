#pragma once

// Edit > "Undo fit": applies a fitted profile to the processor and keeps what it replaced (the profile
// or none, and the settings a fit sets: A4, the breath ceiling, vibrato amount and speed, attack), so
// the sound before the fit comes back exactly. One level. Message thread only.

#include "processor/TolvoProcessor.h"

#include <optional>

class FitUndo
{
public:
    // Sets the fitted profile with its settings, remembering the sound before it. A profile the processor
    // refuses changes nothing and returns false with the reason in `reason` when it is given.
    bool apply (TolvoProcessor& processor, const ToneProfile& fitted, juce::String* reason = nullptr);

    bool canUndo() const { return before.has_value(); }

    // Puts back the sound from before the last applied fit; false when there is none to put back.
    bool undo (TolvoProcessor& processor);

    // Drops the remembered sound, e.g. once the processor's whole state was replaced.
    void forget() { before.reset(); }

private:
    struct Sound
    {
        std::optional<ToneProfile> profile;
        float a4Normalised = 0.0f; // as the host sees the parameter, so it is set back as it was read
        float breathCeiling = 0.0f;
        float vibratoAmount = 0.0f;
        float vibratoSpeed = 0.0f;
        int attackType = 0;
    };

    static Sound soundOf (const TolvoProcessor& processor);

    std::optional<Sound> before;
};
