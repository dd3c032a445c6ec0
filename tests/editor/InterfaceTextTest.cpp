// Every text the editor shows draws in the face it is drawn in: the framework draws a text in one face
// with no fallback, and the flat sign of "B♭ fingering" once came out as an empty box in a face that
// has none. The faces' coverage is checked against what fontconfig says of them.

#include "EditorProbe.h"
#include "editor/EditorFont.h"
#include "editor/InterfaceTypeface.h"

#include <gtest/gtest.h>

#include <functional>
#include <typeinfo>

namespace
{
bool installed (const juce::String& face)
{
    return juce::Font::findAllTypefaceNames().contains (face);
}

// The face a default text of the editor is drawn in, as the framework finds it.
juce::String faceInUse()
{
    return juce::LookAndFeel::getDefaultLookAndFeel().getTypefaceForFont (makeEditorFont (14.0f))->getName();
}

// Every text on the component and inside it: labels, buttons and tooltips.
void collectTexts (juce::Component& component, juce::StringArray& texts)
{
    if (auto* label = dynamic_cast<juce::Label*> (&component))
        texts.add (label->getText());
    if (auto* button = dynamic_cast<juce::Button*> (&component))
        texts.add (button->getButtonText());
    if (auto* tooltip = dynamic_cast<juce::SettableTooltipClient*> (&component))
        texts.add (tooltip->getTooltip());
    for (auto* child : component.getChildren())
        collectTexts (*child, texts);
}
} // namespace

// Ground truth from fontconfig (fc-list ':charset=266d'): DejaVu Sans has the flat sign, Nimbus Sans
// has not. A default face without it gives way to the first candidate that has every special character.
TEST (InterfaceText, FacesWithoutTheFlatSignGiveWay)
{
    const juce::String flat = juce::String::fromUTF8 ("B\xe2\x99\xad fingering");
    ASSERT_TRUE (installed ("DejaVu Sans")) << "scripts/setup.sh installs fonts-dejavu-core";
    EXPECT_EQ (InterfaceTypeface::missingCharacters ("DejaVu Sans", InterfaceTypeface::specialCharacters()),
               "");
    if (!installed ("Nimbus Sans"))
        GTEST_SKIP() << "Nimbus Sans (fonts-urw-base35) is not installed";
    EXPECT_EQ (InterfaceTypeface::missingCharacters ("Nimbus Sans", flat),
               juce::String::fromUTF8 ("\xe2\x99\xad"));
    EXPECT_EQ (InterfaceTypeface::choose ("Nimbus Sans", {"Nimbus Sans", "DejaVu Sans"}), "DejaVu Sans");
    EXPECT_EQ (InterfaceTypeface::choose ("DejaVu Sans", {"Nimbus Sans"}), "DejaVu Sans");
}

// Every label, button and tooltip of the editor, in the development build's standalone and as a
// plug-in, and of its breath source menu, has a glyph in the face the editor draws it in: on this
// machine's default face, and on a machine whose default face has no flat sign (Nimbus Sans stands in).
TEST (InterfaceText, EveryEditorTextHasItsGlyphs)
{
    auto& lookAndFeel = juce::LookAndFeel::getDefaultLookAndFeel();
    const bool withoutFlat = installed ("Nimbus Sans");
    for (const bool faceWithoutFlat : {false, true})
        for (const auto wrapper :
             {juce::AudioProcessor::wrapperType_Standalone, juce::AudioProcessor::wrapperType_VST3})
        {
            if (faceWithoutFlat && !withoutFlat)
                continue;
            lookAndFeel.setDefaultSansSerifTypefaceName (faceWithoutFlat ? "Nimbus Sans" : "");
            auto processor = makeProcessor (wrapper);
            TolvoEditor editor (*processor);
            TolvoEditorProbe (editor).tick();
            juce::StringArray texts;
            collectTexts (editor, texts);
            const auto breathMenu = TolvoEditor::createBreathSourceMenu (BreathSource::modWheel, 1);
            for (juce::PopupMenu::MenuItemIterator item (breathMenu, true); item.next();)
                texts.add (item.getItem().text);
            ASSERT_GT (texts.size(), 30);

            const auto face = faceInUse();
            for (const auto& text : texts)
                EXPECT_EQ (InterfaceTypeface::missingCharacters (face, text), "") << text << " in " << face;
            EXPECT_EQ (InterfaceTypeface::missingCharacters (face, InterfaceTypeface::specialCharacters()),
                       "")
                << face;
        }
    lookAndFeel.setDefaultSansSerifTypefaceName ("");
}

// Every control says what it does when the mouse rests on it: the knobs and sliders, each keyswitch
// with its note, the keyboard with how its loudness and the computer keys work, the transport row.
TEST (InterfaceText, EveryControlHasATooltip)
{
    auto processor = makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    TolvoEditor editor (*processor);
    TolvoEditorProbe probe (editor);
    probe.tick();
    int controls = 0;
    std::function<void (juce::Component&)> visit = [&] (juce::Component& component)
    {
        const bool control = dynamic_cast<juce::Button*> (&component) != nullptr ||
                             dynamic_cast<juce::Slider*> (&component) != nullptr ||
                             dynamic_cast<juce::MidiKeyboardComponent*> (&component) != nullptr;
        if (control && component.isVisible())
        {
            ++controls;
            auto* tip = dynamic_cast<juce::SettableTooltipClient*> (&component);
            ASSERT_NE (tip, nullptr) << component.getName();
            EXPECT_TRUE (tip->getTooltip().isNotEmpty()) << component.getName() << " " << typeid (component).name();
        }
        if (dynamic_cast<juce::Slider*> (&component) == nullptr) // a slider's own text box and buttons
            for (auto* child : component.getChildren())
                visit (*child);
    };
    visit (editor);
    EXPECT_GE (controls, 24);

    const auto tipOf = [&probe] (const std::string& name)
    { return dynamic_cast<juce::SettableTooltipClient&> (probe.component (name)).getTooltip(); };
    EXPECT_TRUE (tipOf ("Mod wheel (CC1)").contains ("breath")) << tipOf ("Mod wheel (CC1)");
    EXPECT_TRUE (tipOf ("Mod wheel (CC1)").contains ("CC11"));
    for (const auto& row : keyswitchTable)
    {
        if (row.hasButton)
        {
            EXPECT_TRUE (tipOf (row.name).contains (juce::String ("keyswitch ") + row.noteName)) << row.name;
        }
    }
}
