#pragma once

// The one place where the editor makes fonts: the framework's newer major version builds them from
// font options and deprecates the height-and-style constructor that the older one offers. Used on the
// message thread.

#include <juce_graphics/juce_graphics.h>

// The caption beside a control and the title over a panel, the same in every window of the editor.
inline constexpr float captionFontHeight = 13.5f;
inline constexpr float panelTitleFontHeight = 14.0f;

inline juce::Font makeEditorFont (float height, bool bold = false)
{
    const int style = bold ? juce::Font::bold : juce::Font::plain;
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (height, style));
#else
    return juce::Font (height, style);
#endif
}
