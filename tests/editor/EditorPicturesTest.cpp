// What a player sees first: the editor rendered to PNG files at both heights, with the instrument
// playing a steady note into the synth curve and a different tone standing in for a reference
// recording; and the breath response window with a player's soft response. The pictures land in the
// build tree (TOLVO_PICTURE_DIR); the README shows the editor's and the breath response window.

#include "EditorProbe.h"

#include "editor/EditorFont.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <map>
#include <string>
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

// The editor as a player left it, with the spectrum switch and the window's scale given; the picture is
// taken at the editor's own (scaled) size. Bounds of the named controls are read while it lives.
struct Rendering
{
    juce::Image image;
    std::map<std::string, juce::Rectangle<float>> controls; // in the editor's scaled pixels
};

const char* const scaledControls[] = {"Master",          "Master label",   "Tune A4",        "Mod wheel (CC1)",
                                      "Trill speed label", "Swell",        "Trill +2",       "spectrumButton",
                                      "spectrumView",    "keyboard",       "loadButton",     "positionSlider"};

Rendering renderScaled (juce::AudioProcessor::WrapperType wrapper, bool spectrum, double scale,
                        const char* fileName)
{
    auto processor = makeProcessor (wrapper);
    processor->parameters.state.setProperty ("spectrumVisible", spectrum, nullptr);
    if (scale != 1.0)
        processor->parameters.state.setProperty ("editorScale", scale, nullptr);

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

    Rendering rendering;
    rendering.image = editor.createComponentSnapshot (editor.getLocalBounds());
    writePicture (rendering.image, fileName);
    for (const auto* name : scaledControls)
    {
        auto& control = probe.component (name);
        rendering.controls[name] = editor.getLocalArea (&control, control.getLocalBounds().toFloat());
    }
    return rendering;
}

juce::Image render (juce::AudioProcessor::WrapperType wrapper, bool spectrum, const char* fileName)
{
    return renderScaled (wrapper, spectrum, 1.0, fileName).image;
}

// Every pixel's colour, in reading order, folded into 64 bits (FNV-1a): one changed pixel changes it.
std::uint64_t pixelHash (const juce::Image& image)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    const auto fold = [&hash] (std::uint32_t byte)
    {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    };
    fold ((std::uint32_t) image.getWidth());
    fold ((std::uint32_t) image.getHeight());
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto argb = image.getPixelAt (x, y).getARGB();
            for (int shift = 0; shift < 32; shift += 8)
                fold ((argb >> shift) & 0xffu);
        }
    return hash;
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

// A resized window shows the same editor at another scale: every control and painted text where it
// is at the design size, multiplied by the scale, and the picture itself the design picture magnified.
TEST (EditorPictures, ScaledEditorKeepsEveryElementInPlace)
{
    const auto standalone = juce::AudioProcessor::wrapperType_Standalone;
    const auto design = renderScaled (standalone, true, 1.0, "tolvo-editor-dev-100.png");
    ASSERT_EQ (design.image.getBounds(), juce::Rectangle<int> (0, 0, 1080, 690));

    struct Case
    {
        double scale;
        const char* file;
    };
    for (const auto& c : {Case{0.75, "tolvo-editor-dev-75.png"}, Case{2.0, "tolvo-editor-dev-200.png"},
                          Case{1.5, "tolvo-editor-dev-150.png"}})
    {
        SCOPED_TRACE (c.file);
        const auto scaled = renderScaled (standalone, true, c.scale, c.file);
        EXPECT_EQ (scaled.image.getBounds(), juce::Rectangle<int> (0, 0, juce::roundToInt (1080 * c.scale),
                                                                    juce::roundToInt (690 * c.scale)));

        for (const auto& [name, bounds] : design.controls)
        {
            const auto expected = bounds * (float) c.scale;
            const auto got = scaled.controls.at (name);
            EXPECT_NEAR (got.getX(), expected.getX(), 1.0) << name;
            EXPECT_NEAR (got.getY(), expected.getY(), 1.0) << name;
            EXPECT_NEAR (got.getWidth(), expected.getWidth(), 1.0) << name;
            EXPECT_NEAR (got.getHeight(), expected.getHeight(), 1.0) << name;
        }

        // Painted texts in the instrument's colours at their scaled places.
        const juce::Colour accent (0xffe89a3c), lightGrey (0xffd3d3d3);
        const auto at = [&c] (int x, int y, int w, int h)
        { return (juce::Rectangle<int> (x, y, w, h).toDouble() * c.scale).getSmallestIntegerContainer(); };
        EXPECT_TRUE (anyPixelNear (scaled.image, at (22, 16, 100, 18), accent, 16)) << "\"Keyswitches\" title";
        EXPECT_TRUE (anyPixelNear (scaled.image, at (753, 16, 60, 18), accent, 16)) << "\"Tolvo\" in the header";
        EXPECT_TRUE (anyPixelNear (scaled.image, at (753, 40, 200, 18), lightGrey, 32)) << "version line";
        EXPECT_TRUE (anyPixelNear (scaled.image, at (24, 70, 3, 3), accent, 24)) << "lit \"Swell\"";
        EXPECT_EQ (scaled.image.getPixelAt (at (1060, 140, 1, 1).getX(), at (1060, 140, 1, 1).getY()),
                   juce::Colour (0xff2a2d31))
            << "header panel";

        // Brought to the smaller of the two sizes, the picture is the design picture: only the smoothing
        // of edges and texts differs. Panels painted unscaled under scaled controls differ by twice this.
        const bool shrunk = c.scale < 1.0;
        const auto size = shrunk ? scaled.image.getBounds() : design.image.getBounds();
        const auto quality = juce::Graphics::highResamplingQuality;
        const auto first = shrunk ? design.image.rescaled (size.getWidth(), size.getHeight(), quality) : design.image;
        const auto second = shrunk ? scaled.image : scaled.image.rescaled (size.getWidth(), size.getHeight(), quality);
        double totalDifference = 0.0;
        int farPixels = 0;
        for (int y = 0; y < size.getHeight(); ++y)
            for (int x = 0; x < size.getWidth(); ++x)
            {
                const auto p = first.getPixelAt (x, y), q = second.getPixelAt (x, y);
                const int difference = std::max ({std::abs (p.getRed() - q.getRed()),
                                                  std::abs (p.getGreen() - q.getGreen()),
                                                  std::abs (p.getBlue() - q.getBlue())});
                totalDifference += difference;
                farPixels += difference > 96 ? 1 : 0;
            }
        const double pixels = (double) size.getWidth() * size.getHeight();
        const double meanDifference = totalDifference / pixels;
        std::cout << c.file << ": mean difference " << meanDifference << ", far pixels " << farPixels << std::endl;
        EXPECT_LT (meanDifference, 3.0);
        EXPECT_LT (farPixels, pixels / 100);
    }
}

// The pictures pixel for pixel as they were recorded: the editor at 75, 100 and 200 % in a development
// build, the plug-in's editor at both heights and the breath response window. Text is drawn by the
// machine's fonts, so the recorded hashes hold for Linux with DejaVu Sans under the framework's major
// version 7. A deliberate change of the pictures (or of the version shown in the header) is recorded
// anew with TOLVO_PRINT_EDITOR_PICTURE_HASHES=1, after looking at the pictures in TOLVO_PICTURE_DIR.
TEST (EditorPictures, PicturesKeepEveryPixel)
{
    const auto standalone = juce::AudioProcessor::wrapperType_Standalone;
    const auto vst3 = juce::AudioProcessor::wrapperType_VST3;
    struct Case
    {
        juce::AudioProcessor::WrapperType wrapper;
        bool spectrum;
        double scale;
        const char* file;
        std::uint64_t expectedHash;
    };
    const Case cases[] = {
        {standalone, true, 0.75, "tolvo-editor-dev-75.png", 0x7aa627d3216135eaull},
        {standalone, true, 1.0, "tolvo-editor-dev-100.png", 0x65c717cb56d02d0eull},
        {standalone, true, 2.0, "tolvo-editor-dev-200.png", 0x0e8bd6395ac8a31cull},
        {vst3, true, 1.0, "tolvo-editor.png", 0xf18ca107a1051988ull},
        {vst3, false, 1.0, "tolvo-editor-compact.png", 0x020a61ed847b91b4ull},
    };

    std::map<std::string, std::uint64_t> hashes;
    for (const auto& c : cases)
        hashes[c.file] = pixelHash (renderScaled (c.wrapper, c.spectrum, c.scale, c.file).image);

    // The breath response window as RenderTheBreathResponseWindow draws it.
    constexpr std::uint64_t expectedBreathHash = 0x42280a59ed41889eull;
    std::uint64_t breathHash = 0;
    {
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
        ProcessorControls controls (*processor);
        BreathResponseView view (controls);
        breathHash = pixelHash (view.createComponentSnapshot (view.getLocalBounds()));
    }

    if (std::getenv ("TOLVO_PRINT_EDITOR_PICTURE_HASHES") != nullptr)
    {
        for (const auto& c : cases)
            std::cout << c.file << " 0x" << std::hex << std::setw (16) << std::setfill ('0') << hashes[c.file]
                      << "ull" << std::dec << std::endl;
        std::cout << "breath response 0x" << std::hex << std::setw (16) << std::setfill ('0') << breathHash
                  << "ull" << std::dec << std::endl;
    }

    const auto face = juce::LookAndFeel::getDefaultLookAndFeel().getTypefaceForFont (makeEditorFont (14.0f))->getName();
    if (!(JUCE_LINUX && JUCE_MAJOR_VERSION == 7 && face == "DejaVu Sans"))
        GTEST_SKIP() << "the hashes were recorded on Linux with DejaVu Sans and the framework's version 7; "
                     << "here the texts are drawn in " << face;
    // The development build names the recording it found at start-up above the transport row.
    if (TolvoProcessor::defaultReferenceFile().existsAsFile())
        GTEST_SKIP() << "the pictures were recorded with no recording at "
                     << TolvoProcessor::defaultReferenceFile().getFullPathName();

    for (const auto& c : cases)
        EXPECT_EQ (hashes[c.file], c.expectedHash) << c.file << " differs from the recorded picture";
    EXPECT_EQ (breathHash, expectedBreathHash) << "the breath response window differs from the recorded picture";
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

    ProcessorControls controls (*processor);
    BreathResponseView view (controls);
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
