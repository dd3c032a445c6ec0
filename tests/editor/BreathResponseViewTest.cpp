// The breath response window: each control writes its one setting through the processor and full
// keeps its distance above start; the controls, the curve and the dot follow what the processor holds;
// the window opens once from the row's pop-up, polls only while shown and leaves the editor as it was.

#include "EditorProbe.h"

#include "spectrum/Palette.h"

#include <functional>
#include <string>

namespace
{
void expectSettingsNear (const WindSettings& actual, const WindSettings& expected)
{
    constexpr float tolerance = 1.0e-6f;
    EXPECT_NEAR (actual.response.start, expected.response.start, tolerance);
    EXPECT_NEAR (actual.response.full, expected.response.full, tolerance);
    EXPECT_NEAR (actual.response.curve, expected.response.curve, tolerance);
    EXPECT_NEAR (actual.response.ceiling, expected.response.ceiling, tolerance);
    EXPECT_NEAR (actual.bendRange, expected.bendRange, tolerance);
    EXPECT_EQ (actual.transposeOctaves, expected.transposeOctaves);
    EXPECT_EQ (actual.transposeSemitones, expected.transposeSemitones);
}

class BreathResponseViewTest : public ::testing::Test
{
protected:
    std::unique_ptr<TolvoProcessor> processor = makeProcessor();
    ProcessorControls controls{*processor};
    BreathResponseView view{controls};
    BreathResponseViewProbe probe{view};
};
} // namespace

TEST_F (BreathResponseViewTest, EachControlWritesItsOwnSettingAndLeavesTheOthers)
{
    const auto* bFlat = windSetupNamed ("bflat");
    ASSERT_NE (bFlat, nullptr);
    processor->setWindSettings (bFlat->settings);

    struct Case
    {
        const char* control;
        double value;
        std::function<void (WindSettings&)> expectedChange;
    };
    const Case cases[] = {
        {"Start", 0.2, [] (WindSettings& s) { s.response.start = 0.2f; }},
        {"Full", 0.7, [] (WindSettings& s) { s.response.full = 0.7f; }},
        {"Curve", -0.5, [] (WindSettings& s) { s.response.curve = -0.5f; }},
        {"Ceiling", 0.8, [] (WindSettings& s) { s.response.ceiling = 0.8f; }},
        {"Bend range", 12.0, [] (WindSettings& s) { s.bendRange = 12.0f; }},
        {"Octaves", -1.0, [] (WindSettings& s) { s.transposeOctaves = -1; }},
        {"Semitones", 5.0, [] (WindSettings& s) { s.transposeSemitones = 5; }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.control);
        auto expected = processor->windSettings();
        c.expectedChange (expected);
        probe.slider (c.control).setValue (c.value, juce::sendNotificationSync);
        expectSettingsNear (processor->windSettings(), expected);
    }
}

// Moving either end past the other pushes the other along, so the processor never refuses the settings.
TEST_F (BreathResponseViewTest, FullStaysAWindowAboveStartWhicheverMoves)
{
    struct Case
    {
        const char* control;
        double value;
        float start, full;
    };
    const Case cases[] = {
        {"Full", 0.5, 0.0f, 0.5f},   {"Start", 0.7, 0.7f, 0.75f}, {"Full", 0.3, 0.25f, 0.3f},
        {"Start", 0.9, 0.9f, 0.95f}, {"Full", 0.1, 0.05f, 0.1f},  {"Start", 0.02, 0.02f, 0.1f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << c.control << " to " << c.value);
        probe.slider (c.control).setValue (c.value, juce::sendNotificationSync);
        const auto settings = processor->windSettings();
        EXPECT_NEAR (settings.response.start, c.start, 1.0e-6f);
        EXPECT_NEAR (settings.response.full, c.full, 1.0e-6f);
        EXPECT_TRUE (settings.isValid());
        // The slider that was pushed shows where it went.
        EXPECT_NEAR (probe.slider ("Start").getValue(), c.start, 1.0e-6);
        EXPECT_NEAR (probe.slider ("Full").getValue(), c.full, 1.0e-6);
    }
}

// A set-up chosen from a menu, a controller's RPN 0 or a loaded state: the next tick shows it.
TEST_F (BreathResponseViewTest, ControlsFollowSettingsChangedElsewhere)
{
    const WindSettings settings{{0.1f, 0.85f, 0.4f, 0.9f}, 5.0f, 1, -9};
    processor->setWindSettings (settings);
    probe.tick();

    const std::pair<const char*, double> shown[] = {{"Start", 0.1},     {"Full", 0.85},      {"Curve", 0.4},
                                                    {"Ceiling", 0.9},   {"Bend range", 5.0}, {"Octaves", 1.0},
                                                    {"Semitones", -9.0}};
    for (const auto& [control, value] : shown)
        EXPECT_NEAR (probe.slider (control).getValue(), value, 1.0e-6) << control;
    expectSettingsNear (processor->windSettings(), settings); // showing writes nothing back
}

TEST_F (BreathResponseViewTest, CurveAndDotAreDrawnWhereTheProcessorSays)
{
    // A hard curve: half way through the travel gives an eighth of the breath, well below the diagonal.
    const BreathResponse response{0.2f, 0.8f, 1.0f, 0.9f};
    processor->setWindSettings ({response, 2.0f, 0, 0});

    const auto accent = juce::Colour (palette::accentColour);
    const auto dotColour = juce::Colour (palette::referenceColour);
    const auto around = [this] (float input, float breath, int radius)
    {
        return juce::Rectangle<int> (2 * radius + 1, 2 * radius + 1)
            .withCentre (view.pointOnGraph (input, breath).roundToInt());
    };

    for (const float input : {0.5f, 0.75f, 0.3f})
    {
        SCOPED_TRACE (input);
        // As the audio thread leaves them after a controller value.
        processor->breathSourceValue.store (input);
        processor->shapedBreathValue.store (response.shape (input));
        probe.tick();
        const auto image = view.createComponentSnapshot (view.getLocalBounds());

        EXPECT_TRUE (anyPixelNear (image, around (input, response.shape (input), 1), dotColour, 8));
        EXPECT_FALSE (anyPixelNear (image, around (input, input, 3), dotColour, 40));
        EXPECT_TRUE (anyPixelNear (image, around (0.65f, response.shape (0.65f), 2), accent, 16));
        EXPECT_FALSE (anyPixelNear (image, around (0.65f, 0.65f, 2), accent, 40));
    }
}

// The window needs a display; the editor keeps one, and closing it hides it and stops its polling.
TEST (BreathResponseWindow, OpensOnceFromTheRowMenuAndClosingOnlyHidesIt)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "the window needs a display";

    auto processor = makeProcessor();
    auto editor = std::make_unique<TolvoEditor> (*processor);
    TolvoEditorProbe probe (*editor);
    const auto editorBounds = editor->getBounds();
    const int editorChildren = editor->getNumChildComponents();

    const auto openWindows = []
    {
        int count = 0;
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (dynamic_cast<BreathResponseWindow*> (juce::Desktop::getInstance().getComponent (i)) !=
                nullptr)
                ++count;
        return count;
    };

    int breathResponseItem = 0;
    const auto rowMenu = probe.rowMenu();
    for (juce::PopupMenu::MenuItemIterator it (rowMenu); it.next();)
        if (it.getItem().text == juce::String::fromUTF8 ("Breath response\xe2\x80\xa6"))
            breathResponseItem = it.getItem().itemID;
    ASSERT_NE (breathResponseItem, 0);

    probe.chooseRowMenuItem (breathResponseItem);
    auto* window = probe.breathResponseWindow();
    ASSERT_NE (window, nullptr);
    BreathResponseViewProbe view (window->view());
    EXPECT_TRUE (window->isVisible());
    EXPECT_TRUE (view.timerRunning());
    EXPECT_EQ (view.timerInterval(), 1000 / 30);

    editor->showBreathResponse();
    EXPECT_EQ (probe.breathResponseWindow(), window);
    EXPECT_EQ (openWindows(), 1);

    window->closeButtonPressed();
    EXPECT_FALSE (window->isVisible());
    EXPECT_FALSE (view.timerRunning());

    probe.chooseRowMenuItem (breathResponseItem);
    EXPECT_EQ (probe.breathResponseWindow(), window);
    EXPECT_TRUE (window->isVisible());
    EXPECT_TRUE (view.timerRunning());

    EXPECT_EQ (editor->getBounds(), editorBounds);
    EXPECT_EQ (editor->getNumChildComponents(), editorChildren);

    editor.reset();
    EXPECT_EQ (openWindows(), 0);
}
