#include "editor/InterfaceTypeface.h"

#include "editor/EditorFont.h"

#include <juce_gui_basics/juce_gui_basics.h>

juce::String InterfaceTypeface::specialCharacters()
{
    // flat, multiplication sign, plus-minus, minus, ellipsis, em dash, en dash
    return juce::String::fromUTF8 (
        "\xe2\x99\xad\xc3\x97\xc2\xb1\xe2\x88\x92\xe2\x80\xa6\xe2\x80\x94\xe2\x80\x93");
}

juce::StringArray InterfaceTypeface::candidates()
{
    return {"DejaVu Sans", "Segoe UI", "Segoe UI Symbol", "Arial Unicode MS", "Noto Sans", "FreeSans"};
}

juce::String InterfaceTypeface::missingCharacters (const juce::String& typefaceName, const juce::String& text)
{
    auto font = makeEditorFont (14.0f);
    font.setTypefaceName (typefaceName);
    const auto typeface = font.getTypefacePtr();
    if (typeface == nullptr)
        return text;

    // The face's own glyphs, not the framework's fallback face's, which another machine may not have:
    // with the face as its own fallback there is none.
    const auto fallback = juce::Font::getFallbackFontName();
    juce::Font::setFallbackFontName (typeface->getName());

    // A code point no face has (the last private-use one) shows what the face draws for a missing
    // glyph: the framework gives a missing character the face's empty box, under the character's code.
    const auto outlineOf = [&typeface] (juce::juce_wchar character)
    {
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        typeface->getGlyphPositions (juce::String::charToString (character), glyphs, offsets);
        juce::Path outline;
        if (glyphs.isEmpty() || !typeface->getOutlineForGlyph (glyphs.getFirst(), outline))
            return juce::String();
        return outline.toString();
    };
    const auto box = outlineOf ((juce::juce_wchar) 0x10fffd);

    juce::String missing;
    for (auto c = text.getCharPointer(); !c.isEmpty();)
    {
        const auto character = c.getAndAdvance();
        if (character < 0x80 || missing.containsChar (character))
            continue;
        if (const auto outline = outlineOf (character); outline.isEmpty() || outline == box)
            missing += character;
    }
    juce::Font::setFallbackFontName (fallback);
    return missing;
}

juce::String InterfaceTypeface::choose (const juce::String& defaultFace, const juce::StringArray& faces)
{
    const auto installed = juce::Font::findAllTypefaceNames();
    if (missingCharacters (defaultFace, specialCharacters()).isEmpty())
        return defaultFace;
    for (const auto& face : faces)
        if (installed.contains (face) && missingCharacters (face, specialCharacters()).isEmpty())
            return face;
    return defaultFace;
}

void InterfaceTypeface::apply()
{
    auto& lookAndFeel = juce::LookAndFeel::getDefaultLookAndFeel();
    const auto current = lookAndFeel.getTypefaceForFont (makeEditorFont (14.0f))->getName();
    // Replacing the name also drops the faces already found for it.
    if (const auto chosen = choose (current, candidates()); chosen != current)
        lookAndFeel.setDefaultSansSerifTypefaceName (chosen);
}
