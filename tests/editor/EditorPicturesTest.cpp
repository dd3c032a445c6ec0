// What a player sees first: the editor rendered to PNG files at both heights, with the instrument
// playing a steady note into the synth curve and a different tone standing in for a reference
// recording; and the breath response window with a player's soft response. The pictures land in the
// build tree (TOLVO_PICTURE_DIR); the README shows the editor's and the breath response window.

#include "EditorProbe.h"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;

// A reed-like tone at 392 Hz (G4): ten harmonics falling by 4 dB each, in the reference ring.
void writeReferenceTone (TolvoProcessor& processor)
{
    const auto count = (unsigned) processor.referenceRingCount.load();
    for (unsigned n = count - (unsigned) TolvoProcessor::ringSize; n != count; ++n)
    {
        double sample = 0.0;
        for (int h = 1; h <= 10; ++h)
            sample += 0.25 * std::pow (10.0, -4.0 * (h - 1) / 20.0) *
                      std::sin (6.283185307179586 * 392.0 * h * (double) (n - count) / sampleRate);
        processor.referenceRing[n & (unsigned) TolvoProcessor::ringMask].store ((float) sample);
    }
}

juce::File pictureFile (const char* name)
{
    return juce::File (TOLVO_PICTURE_DIR).getChildFile (name);
}

void writePicture (const juce::Image& image, const char* fileName)
{
    const auto file = pictureFile (fileName);
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    if (auto stream = file.createOutputStream())
        juce::PNGImageFormat().writeImageToStream (image, *stream);
}

juce::Image render (juce::AudioProcessor::WrapperType wrapper, bool spectrum, const char* fileName)
{
    auto processor = makeProcessor (wrapper);
    processor->parameters.state.setProperty ("spectrumVisible", spectrum, nullptr);

    // A4 (446 Hz with the instrument's tuning), held for a second and a half.
    play (*processor, midiOf ({juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100)}), 72000);
    writeReferenceTone (*processor);

    TolvoEditor editor (*processor);
    TolvoEditorProbe probe (editor);
    for (int t = 0; t < 30; ++t)
        probe.spectrumView().timerCallback();

#if JUCE_MAJOR_VERSION < 8
    // The framework's start-up badge fades out after a moment; the picture shows the steady window.
    for (auto* child : editor.getChildren())
        if (dynamic_cast<juce::JUCESplashScreen*> (child) != nullptr)
            child->setVisible (false);
#endif

    const auto image = editor.createComponentSnapshot (editor.getLocalBounds());
    writePicture (image, fileName);
    return image;
}
} // namespace

TEST (EditorPictures, RenderBothHeightsAndTheDevelopmentBuild)
{
    struct Case
    {
        juce::AudioProcessor::WrapperType wrapper;
        bool spectrum;
        const char* file;
        int height;
    };
    const Case cases[] = {
        {juce::AudioProcessor::wrapperType_Standalone, true, "tolvo-editor-dev.png", 690},
        {juce::AudioProcessor::wrapperType_VST3, true, "tolvo-editor.png", 690},
        {juce::AudioProcessor::wrapperType_VST3, false, "tolvo-editor-compact.png", 392},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        const auto image = render (c.wrapper, c.spectrum, c.file);
        EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (0, 0, 1080, c.height));

        const auto written = juce::ImageFileFormat::loadFrom (pictureFile (c.file));
        ASSERT_TRUE (written.isValid());
        EXPECT_EQ (written.getBounds(), image.getBounds());

        // The window's background shows at its corner, the header panel beside its title.
        EXPECT_EQ (written.getPixelAt (2, 2), juce::Colour (0xff202225));
        EXPECT_EQ (written.getPixelAt (1060, 140), juce::Colour (0xff2a2d31));

        // The painted texts and the controls in the instrument's colours, where the layout puts them.
        using R = juce::Rectangle<int>;
        const juce::Colour accent (0xffe89a3c), lightGrey (0xffd3d3d3), grey (0xff808080);
        struct Spot
        {
            const char* what;
            R area;
            juce::Colour colour;
            int tolerance;
            bool present = true;
        };
        std::vector<Spot> spots = {
            {"\"Keyswitches\" title", R (22, 16, 100, 18), accent, 8},
            {"\"Settings\" title", R (158, 16, 80, 18), accent, 8},
            {"\"Sound\" title", R (499, 16, 60, 18), accent, 8},
            {"\"Tolvo\" in the header", R (753, 16, 60, 18), accent, 8},
            {"version line", R (753, 40, 200, 18), lightGrey, 24},
            {"model line", R (753, 62, 300, 16), grey, 16},
            {"model line, no lighter than grey", R (753, 62, 300, 16), lightGrey, 32, false},
            {"\"Type\" title", R (21, 40, 60, 18), lightGrey, 8},
            {"note names", R (101, 61, 34, 22), juce::Colour (0xff6fd0ff), 8},
            {"lit \"Swell\"", R (24, 70, 3, 3), accent, 24},
            {"unlit \"Soft\"", R (24, 95, 3, 3), juce::Colour (0xff3b5a78), 16},
            {"\"Master\" value arc", R (495, 52, 78, 80), accent, 8},
            {"slider thumb", R (274, 40, 149, 26), juce::Colours::white, 8},
        };
        if (c.wrapper == juce::AudioProcessor::wrapperType_Standalone)
            spots.push_back ({"\"Load...\" button", R (151, 540, 3, 3), juce::Colour (0xff3a3e44), 12});
        for (const auto& spot : spots)
            EXPECT_EQ (anyPixelNear (written, spot.area, spot.colour, spot.tolerance), spot.present)
                << spot.what;
    }
}

TEST (EditorPictures, RenderTheBreathResponseWindow)
{
    // The B-flat set-up made a little soft, blown a little past half way.
    auto processor = makeProcessor();
    const auto* bFlat = windSetupNamed ("bflat");
    ASSERT_NE (bFlat, nullptr);
    auto settings = bFlat->settings;
    settings.response.curve = -0.3f;
    settings.response.ceiling = 0.95f;
    processor->setBreathSource (bFlat->source);
    processor->setWindSettings (settings);
    processor->breathSourceValue.store (0.55f);
    processor->shapedBreathValue.store (settings.response.shape (0.55f));

    BreathResponseView view (*processor);
    const auto image = view.createComponentSnapshot (view.getLocalBounds());
    writePicture (image, "breath-response.png");

    const auto written = juce::ImageFileFormat::loadFrom (pictureFile ("breath-response.png"));
    ASSERT_TRUE (written.isValid());
    EXPECT_EQ (written.getBounds(), juce::Rectangle<int> (0, 0, 640, 300));
    EXPECT_EQ (written.getPixelAt (2, 2), juce::Colour (0xff202225));
    const auto dot = view.pointOnGraph (0.55f, settings.response.shape (0.55f)).roundToInt();
    EXPECT_TRUE (
        anyPixelNear (written, juce::Rectangle<int> (3, 3).withCentre (dot), juce::Colour (0xff5aa9e6), 8));
}
