#pragma once

// One instrument a player can choose: a name, the notes it plays well, where its tone was fitted from
// and how close the fit came on phrases it was not fitted on, around the tone profile it plays. The
// instrument the voice was built as ("Default") carries no profile and keeps its own A4. Plain data,
// made and checked on the message thread.

#include "voice/ToneProfile.h"

#include <optional>
#include <string>
#include <vector>

struct Instrument
{
    static constexpr const char* defaultName = "Default";
    static constexpr float defaultA4Hz = 446.0f;  // the voice's own tuning
    static constexpr float fittedA4Hz = 440.0f;   // what fitted instruments play at unless they say
    static constexpr std::size_t maxNameBytes = 64; // a name a menu can show and a file can carry
    static constexpr std::size_t maxSourceBytes = 240;
    static constexpr std::size_t maxFigures = 64;
    static constexpr std::size_t maxFigureWordBytes = 40;
    static constexpr double maxFigureMagnitude = 1.0e6;

    // A figure measured on held-out phrases when the instrument was fitted, such as its tone distance
    // over one register: a name, the span of notes or register it covers (may be empty) and the value.
    struct Figure
    {
        std::string name;
        std::string span;
        double value = 0.0;
        bool operator== (const Figure&) const = default;
    };

    std::string name = defaultName;
    int lowestNote = 0, highestNote = 127; // MIDI notes, at A4 = 440 Hz
    std::string fittedFrom;                 // the recording or sampled instrument; empty for none
    float a4Hz = defaultA4Hz;
    std::vector<Figure> figures;
    std::optional<ToneProfile> profile; // none: the voice's own tone

    // The instrument the voice was built as, unchanged.
    static Instrument builtIn();

    // Nothing when the name is one a player can see and a file can carry, the range is in order, A4
    // within the parameter's range, the figures few and finite and the profile valid; otherwise a
    // one-line reason.
    std::optional<std::string> problem() const;

    // True when `name` may name an instrument: 1 to maxNameBytes bytes of UTF-8 with no control
    // character, no slash, backslash or colon, and no blank at either end.
    static bool isValidName (const std::string& name);

    // The profile as the voice plays it: the instrument's profile with its A4 as the fitted tuning.
    std::optional<ToneProfile> playedProfile() const;

    bool operator== (const Instrument&) const = default;
};
