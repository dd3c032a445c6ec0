#pragma once

// One button of the "Keyswitches" column: does with a click what its MIDI keyswitch note does, and
// carries that note's name, which the editor paints beside it. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

class KeyswitchButton : public juce::TextButton
{
public:
    KeyswitchButton (const juce::String& buttonText, const juce::String& noteNameToShow);

    const juce::String noteName;
};
