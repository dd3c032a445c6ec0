#pragma once

// The PROFILE element that carries a tone profile, in the instrument's state and alone in a
// ".tolvoprofile" file, kept small:
//   <PROFILE version="1" name="..." envelope="22 numbers" dynamicsSlope="22 numbers"
//            lowHarmonics="6 numbers" noise="17 numbers" [a4 modWheelScale vibratoAmount vibratoSpeed attack]/>
// A tone that follows the register is written as version 2, which adds attackTimeScale and
// onsetBrightness and holds up to six pitch anchors, lowest note first:
//   <ANCHOR note="48" envelope dynamicsSlope lowHarmonics noise oddEven="24 numbers" rollOff levelWander/>
// A profile that needs nothing of version 2 is still written as version 1, as it always was.
// The lists are decimal numbers in dB separated by single spaces, lowest frequency first; the fitted
// settings are written only when set. Read from an element the outside-text door has already rebuilt;
// anything else in it (a stray or nested child, a wrong count, a number out of range, anchors out of
// order) refuses the whole element.
// Any thread; holds no state.

#include "voice/ToneProfile.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>

class ToneProfileXml
{
public:
    static constexpr const char* tag = "PROFILE";
    static constexpr int version = 2; // the newest; the first is still read

    static std::unique_ptr<juce::XmlElement> write (const ToneProfile& profile);

    // The profile an element holds, or nothing with a one-line reason in `reason` when it is given.
    static std::optional<ToneProfile> read (const juce::XmlElement& element, juce::String* reason = nullptr);
};
