#pragma once

// The look of the keyswitch buttons: the default button, with a 13.5 text font whatever the button's
// height. Used on the message thread while painting.

#include <juce_gui_basics/juce_gui_basics.h>

class KeyswitchLookAndFeel : public juce::LookAndFeel_V4
{
public:
    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;
};
