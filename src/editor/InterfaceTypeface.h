#pragma once

// The typeface every text of the instrument is drawn in: the framework's default sans-serif face when
// it has a glyph for every character the program shows (the flat sign of "B♭ fingering", ×, ±, the
// ellipsis and the dash), else the first installed face that does. The framework draws each text in
// one face with no fallback of its own, so a face without the flat sign shows an empty box. Message
// thread only.

#include <juce_graphics/juce_graphics.h>

class InterfaceTypeface
{
public:
    // The characters beyond ASCII that the program's texts use.
    static juce::String specialCharacters();

    // The faces tried, in order, after the framework's default: DejaVu Sans is what the Linux package
    // depends on; the others cover Windows and other desktops.
    static juce::StringArray candidates();

    // The characters of `text` that `typefaceName` has no glyph for, each once.
    static juce::String missingCharacters (const juce::String& typefaceName, const juce::String& text);

    // `defaultFace` when it has every special character, else the first installed of `faces` that has;
    // `defaultFace` when none has.
    static juce::String choose (const juce::String& defaultFace, const juce::StringArray& faces);

    // Makes every default sans-serif text of the program drawn in a face that has all its characters:
    // the one the default look-and-feel draws them in now, if it has, else the first candidate that
    // has. The framework finds a font's face through its default look-and-feel, which in a plug-in is
    // the plug-in's own.
    static void apply();
};
