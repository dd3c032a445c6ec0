/*
 * Passes the text to the base button and keeps the note name.
 */
#include "editor/KeyswitchButton.h"

KeyswitchButton::KeyswitchButton (const juce::String& buttonText, const juce::String& noteNameToShow)
    : juce::TextButton (buttonText), noteName (noteNameToShow)
{
}
