/*
 * Gives every keyswitch button one font size, ignoring the button's height.
 */
#include "editor/KeyswitchLookAndFeel.h"

#include "editor/EditorFont.h"

juce::Font KeyswitchLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return makeEditorFont (13.5f);
}
