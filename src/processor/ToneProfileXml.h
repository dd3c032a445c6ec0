#pragma once

// The PROFILE element that carries a tone profile, in the instrument's state and alone in a
// ".tolvoprofile" file. One element with attributes only, kept small:
//   <PROFILE version="1" name="..." envelope="22 numbers" dynamicsSlope="22 numbers"
//            lowHarmonics="6 numbers" noise="17 numbers" [a4 modWheelScale vibratoAmount vibratoSpeed attack]/>
// The lists are decimal numbers in dB separated by single spaces, lowest frequency first; the fitted
// settings are written only when set. Read from an element the outside-text door has already rebuilt;
// anything else in it (a child, a wrong count, a number out of range) refuses the whole element.
// Any thread; holds no state.

#include "voice/ToneProfile.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>

class ToneProfileXml
{
public:
    static constexpr const char* tag = "PROFILE";
    static constexpr int version = 1;

    static std::unique_ptr<juce::XmlElement> write (const ToneProfile& profile);

    // The profile an element holds, or nothing with a one-line reason in `reason` when it is given.
    static std::optional<ToneProfile> read (const juce::XmlElement& element, juce::String* reason = nullptr);
};
