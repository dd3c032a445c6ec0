// The rectangles below are the instrument's layout table, kept literally on purpose: they guard the
// window's published layout, so any change to resized() that moves a pixel shows up here.
// Where everything sits, for both window heights and with the transport row shown (a standalone
// development build) or hidden (every other build), against the instrument's layout tables.

#include "EditorProbe.h"

namespace
{
using R = juce::Rectangle<int>;

// One combination of the two switches the layout depends on. Both are independent, so four values
// cover every window the tests look at.
struct LayoutCase
{
    bool spectrum;  // 690 pixels high with the spectrum, 392 without
    bool transport; // standalone development build
};

// Builds the last part of each test's name, for example "TallPlain" for {true, false}. GoogleTest
// needs these names to be unique and made of plain letters, digits or underscores, so a new field
// in LayoutCase needs its own word here.
std::string caseName (const ::testing::TestParamInfo<LayoutCase>& info)
{
    return std::string (info.param.spectrum ? "Tall" : "Short") +
           (info.param.transport ? "WithTransport" : "Plain");
}

class EditorLayout : public ::testing::TestWithParam<LayoutCase>
{
protected:
    void SetUp() override
    {
        // The wrapper type has to be chosen here because makeProcessor sets it just before
        // constructing the processor and resets it straight after.
        processor = makeProcessor (GetParam().transport ? juce::AudioProcessor::wrapperType_Standalone
                                                        : juce::AudioProcessor::wrapperType_VST3);
        // Set before the editor is built: no tick or resize follows in these tests, so the height
        // must already be right when the constructor returns. The nullptr means that no undo
        // manager records the change.
        processor->parameters.state.setProperty ("spectrumVisible", GetParam().spectrum, nullptr);
        editor = std::make_unique<TolvoEditor> (*processor);
    }

    // Declared before the editor on purpose: members are destroyed in reverse order, so the editor
    // goes while the processor it refers to is still alive.
    std::unique_ptr<TolvoProcessor> processor;
    std::unique_ptr<TolvoEditor> editor;
};
} // namespace

TEST_P (EditorLayout, EveryPieceHasItsBounds)
{
    const auto [spectrum, transport] = GetParam();
    // In the short window this is 298, so the keyboard's top moves from 562 to 264. Its bottom
    // then lies at 380 instead of 678, 12 pixels above the window's edge in both cases.
    const int y = spectrum ? 0 : 690 - 392; // what the short window takes off the lower rows
    TolvoEditorProbe probe (*editor);

    EXPECT_EQ (editor->getWidth(), 1080);
    EXPECT_EQ (editor->getHeight(), spectrum ? 690 : 392);

    // The names are the probe's lookup keys, and a knob's caption is found under its name plus "
    // label". The keyswitch groups repeat every 104 pixels (titles at 40, 144 and 248), with 25
    // pixels from one button to the next.
    std::vector<std::pair<std::string, R>> expected = {
        {"keyswitchArea", R (12, 12, 128, spectrum ? 666 : 368)},
        {"settingsArea", R (148, 12, 333, 136)},
        {"soundArea", R (489, 12, 246, 136)},
        {"headerArea", R (743, 12, 325, 136)},
        {"Master label", R (495, 36, 78, 16)},
        {"Master", R (495, 52, 78, 96)},
        {"Reverb label", R (573, 36, 78, 16)},
        {"Reverb", R (573, 52, 78, 96)},
        {"Tune A4 label", R (651, 36, 78, 16)},
        {"Tune A4", R (651, 52, 78, 96)},
        {"spectrumButton", R (148, 152, 110, 24)},
        {"keyboard", R (148, 562 - y, 920, 116)},
        {"Type title", R (21, 40, 110, 18)},
        {"Swell", R (21, 61, 76, 22)},
        {"Soft", R (21, 86, 76, 22)},
        {"Short", R (21, 111, 76, 22)},
        {"Vibrato title", R (21, 144, 110, 18)},
        {"Auto", R (21, 165, 76, 22)},
        {"Fast", R (21, 190, 76, 22)},
        {"Off", R (21, 215, 76, 22)},
        {"Trills title", R (21, 248, 110, 18)},
        {"Trill +1", R (21, 269, 76, 22)},
        {"Trill +2", R (21, 294, 76, 22)},
        {"Continuous", R (21, 319, 76, 22)},
        {"Once", R (21, 344, 76, 22)},
    };
    const char* settings[] = {"Mod wheel (CC1)", "Vibrato amount", "Vibrato speed", "Trill speed"};
    // Rows are 26 pixels apart, so the last one (i = 3) starts at 118 and ends at 144, inside the
    // settings panel, which ends at 148. Each label ends at 158 + 116 = 274, where its slider
    // begins.
    for (int i = 0; i < 4; ++i)
    {
        expected.push_back ({std::string (settings[i]) + " label", R (158, 40 + 26 * i, 116, 26)});
        expected.push_back ({settings[i], R (274, 40 + 26 * i, 197, 26)});
    }

    if (transport)
    {
        // The row ends 6 pixels above the keyboard: 528 + 28 = 556 against 562 in the tall window,
        // 230 + 28 = 258 against 264 in the short one.
        const int rowY = 528 - y;
        // The pieces stack without gaps: the spectrum ends at 212 + 298 = 510, where the reference
        // line starts, and that line ends at 528, where the row starts. In the short window the
        // line itself starts at 212, which leaves the spectrum a height of 0.
        expected.insert (expected.end(), {
                                             {"loadButton", R (148, rowY, 70, 28)},
                                             {"playButton", R (222, rowY, 60, 28)},
                                             {"demoButton", R (286, rowY, 90, 28)},
                                             {"positionLabel", R (384, rowY, 104, 28)},
                                             {"positionSlider", R (494, rowY, 136, 28)},
                                             {"setAButton", R (636, rowY, 56, 28)},
                                             {"setBButton", R (696, rowY, 56, 28)},
                                             {"loopButton", R (752, rowY, 86, 28)},
                                             {"Ref level label", R (838, rowY, 60, 28)},
                                             {"Ref level", R (898, rowY, 170, 28)},
                                             {"referenceLabel", R (148, 510 - y, 920, 18)},
                                             {"spectrumView", R (148, 212, 920, spectrum ? 298 : 0)},
                                         });
    }
    else
    {
        // Without the row the spectrum reaches down to where the row would have ended: 212 + 344 =
        // 556, or 212 + 46 = 258 in the short window. There it keeps these bounds although it is
        // invisible.
        expected.push_back ({"spectrumView", R (148, 212, 920, spectrum ? 344 : 46)});
    }

    // EXPECT rather than ASSERT, so one run reports every piece that moved. A name the probe
    // doesn't know throws instead.
    for (const auto& [name, bounds] : expected)
        EXPECT_EQ (probe.bounds (name), bounds) << name;
}

TEST_P (EditorLayout, TransportRowShowsOnlyInAStandaloneDevelopmentBuild)
{
    const auto [spectrum, transport] = GetParam();
    TolvoEditorProbe probe (*editor);

    for (const char* name :
         {"loadButton", "playButton", "demoButton", "setAButton", "setBButton", "loopButton",
          "positionSlider", "positionLabel", "referenceLabel", "Ref level", "Ref level label"})
    {
        SCOPED_TRACE (name);
        // isVisible() reads the component's own flag, so the editor needn't be on a desktop for
        // this check.
        EXPECT_EQ (probe.component (name).isVisible(), transport);
        // Hidden, the row is laid out in an empty rectangle: nothing of it takes room.
        if (!transport && std::string (name) != "referenceLabel")
        {
            // The reference line is exempt: when hidden, only its visibility is checked, and the
            // bounds table leaves it out too.
            EXPECT_TRUE (probe.bounds (name).isEmpty());
        }
    }

    EXPECT_EQ (probe.component ("spectrumView").isVisible(), spectrum);
    EXPECT_EQ (probe.button ("spectrumButton").getToggleState(), spectrum);
}

// Each TEST_P above runs once per case, under names such as
// Windows/EditorLayout.EveryPieceHasItsBounds/TallPlain.
INSTANTIATE_TEST_SUITE_P (Windows, EditorLayout,
                          ::testing::Values (LayoutCase{true, false}, LayoutCase{false, false},
                                             LayoutCase{true, true}, LayoutCase{false, true}),
                          caseName);

TEST (EditorLayoutTexts, TextsColoursAndTheKeyboardRange)
{
    auto processor = makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    TolvoEditor editor (*processor);
    TolvoEditorProbe probe (editor);

    EXPECT_EQ (probe.button ("loadButton").getButtonText(), "Load...");
    EXPECT_EQ (probe.button ("playButton").getButtonText(), "Play");
    EXPECT_EQ (probe.button ("demoButton").getButtonText(), "Ref + synth");
    EXPECT_EQ (probe.button ("setAButton").getButtonText(), "Set A");
    EXPECT_EQ (probe.button ("setBButton").getButtonText(), "Set B");
    EXPECT_EQ (probe.button ("loopButton").getButtonText(), "Loop A-B");
    EXPECT_FALSE (probe.button ("loopButton").getToggleState());
    EXPECT_EQ (probe.label ("positionLabel").getText(), "0:00.0 / 0:00.0");
    EXPECT_EQ (probe.label ("referenceLabel").getText(), "no reference loaded");

    // Every text box wears the editor's colours: white text and no outline.
    for (const char* name : {"Master", "Tune A4", "Mod wheel (CC1)", "Trill speed", "Ref level"})
    {
        SCOPED_TRACE (name);
        auto& slider = probe.slider (name);
        ASSERT_GT (slider.getNumChildComponents(), 0);
        auto* textBox = dynamic_cast<juce::Label*> (slider.getChildComponent (0));
        // ASSERT, because the lines below dereference the pointer; the cast gives null if the
        // slider's first child is not a label.
        ASSERT_NE (textBox, nullptr);
        EXPECT_TRUE (textBox->findColour (juce::Label::outlineColourId).isTransparent());
        EXPECT_EQ (textBox->findColour (juce::Label::textColourId), juce::Colours::white);
    }

    // The keyswitch buttons write in a 13.5 font, whatever their 22-pixel height would give.
    for (const char* name : {"Swell", "Continuous", "Once"})
    {
        SCOPED_TRACE (name);
        auto& button = dynamic_cast<juce::TextButton&> (probe.button (name));
        // JUCE's stock look and feel would give 0.6 of the height, 13.2 for 22 pixels, so this
        // tells the editor's own font from the default.
        EXPECT_FLOAT_EQ (button.getLookAndFeel().getTextButtonFont (button, button.getHeight()).getHeight(),
                         13.5f);
    }

    // With nothing loaded the position runs over one second.
    EXPECT_EQ (probe.slider ("positionSlider").getMaximum(), 1.0);

    // 36 white keys from C1 (note 24, named with middle C as C4) to C6 fill the keyboard's width.
    auto& keyboard = probe.keyboard();
    EXPECT_EQ (keyboard.getRangeStart(), 24);
    EXPECT_EQ (keyboard.getRangeEnd(), 84);
    EXPECT_EQ (keyboard.getLowestVisibleKey(), 24);
    // Five octaves of seven white keys plus the top C make 36, each about 25.6 pixels wide.
    EXPECT_FLOAT_EQ (keyboard.getKeyWidth(), 920.0f / 36.0f);
    // The name depends on the keyboard's own octave setting: with middle C (60) as C4, note 24
    // lies three octaves lower, at C1. A setting of 3 would give "C0".
    EXPECT_EQ (juce::MidiMessage::getMidiNoteName (24, true, true, keyboard.getOctaveForMiddleC()), "C1");
}
