// The analyser as the player sees it: both curves drawn in their colours over the grid, a narrow view
// with grid and labels but no curve, a timer that keeps analysing while the view is hidden, a view that
// rests while nothing new arrives, and ticks that allocate nothing.

#include "spectrum/SpectrumView.h"
#include "spectrum/Palette.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>

namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr double sampleRate = 48000.0;

void pushSine (spectrum::Ring& ring, std::atomic<int>& count, int bin, double amplitude)
{
    const double frequency = bin * sampleRate / spectrum::fftSize;
    for (int i = 0; i < spectrum::ringSize; ++i)
    {
        const auto n = (unsigned) count.load();
        ring[n & spectrum::ringMask].store (
            (float) (amplitude * std::sin (twoPi * frequency * i / sampleRate)));
        count.store ((int) (n + 1u), std::memory_order_release);
    }
}

bool near (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance &&
           std::abs (a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

// Whether any pixel of the rectangle (clipped to the image) is within tolerance of the colour.
bool anyPixelNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour,
                   int tolerance = 24)
{
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (near (image.getPixelAt (x, y), colour, tolerance))
                return true;
    return false;
}

const juce::Colour synthColour (palette::accentColour);
const juce::Colour referenceColour (palette::referenceColour);
const juce::Colour chartBackground (0xff17181a);

class SpectrumViewTest : public ::testing::Test
{
protected:
    // A full-scale 1 kHz tone as the synth and a -40 dB 300 Hz tone as the reference, settled.
    void playTones()
    {
        pushSine (processor->synthRing, processor->synthRingCount, 341, 1.0);
        pushSine (processor->referenceRing, processor->referenceRingCount, 102, 0.01);
        for (int t = 0; t < 40; ++t)
            view->timerCallback();
    }

    // The two rings as the audio thread fills them, at 48 kHz.
    struct Rings
    {
        spectrum::Ring synthRing{}, referenceRing{};
        std::atomic<int> synthRingCount{0}, referenceRingCount{0};
        std::atomic<double> sampleRate{48000.0};
    };
    std::unique_ptr<Rings> processor = std::make_unique<Rings>();
    std::unique_ptr<SpectrumView> view = std::make_unique<SpectrumView> (
        RingTap{processor->synthRing, processor->synthRingCount, processor->referenceRing,
                processor->referenceRingCount, processor->sampleRate});
};
} // namespace

TEST_F (SpectrumViewTest, DrawsBothCurvesInTheirColoursOverTheGrid)
{
    playTones();
    view->setBounds (0, 0, 920, 344);
    const auto image = view->createComponentSnapshot (view->getLocalBounds());
    const auto plot = spectrum::plotAreaFor (view->getLocalBounds());

    // The synth's 0 dB peak is clamped to the top edge; the reference's -40 dB peak stands two thirds up.
    const int x1k = (int) spectrum::frequencyToX (1000.0f, plot);
    EXPECT_TRUE (anyPixelNear (image, {x1k - 2, (int) plot.getY() - 1, 5, 4}, synthColour));
    const int x300 = (int) spectrum::frequencyToX (300.0f, plot);
    const int y40 = (int) spectrum::levelToY (-40.0f, plot);
    EXPECT_TRUE (anyPixelNear (image, {x300 - 2, y40 - 2, 5, 5}, referenceColour));

    // Silence elsewhere: both curves on the bottom edge (the line straddles it, so it is blended with
    // the background), the synth drawn over the reference.
    const int x2k = (int) spectrum::frequencyToX (2000.0f, plot) + 10;
    EXPECT_TRUE (anyPixelNear (image, {x2k, (int) plot.getBottom() - 1, 1, 2}, synthColour, 80));
    EXPECT_FALSE (anyPixelNear (image, {x2k, (int) plot.getBottom() - 1, 1, 2}, referenceColour, 80));
    EXPECT_FALSE (
        anyPixelNear (image, {x2k, (int) plot.getY(), 1, (int) plot.getHeight() - 4}, synthColour, 60));

    // Between grid lines and away from the curves the chart is its plain background.
    EXPECT_EQ (image.getPixelAt ((int) spectrum::frequencyToX (150.0f, plot), 60), chartBackground);

    // The legend: "synth" and "reference" in their colours in the top right corner.
    EXPECT_TRUE (anyPixelNear (image, {(int) plot.getRight() - 120, 8, 55, 14}, synthColour, 40));
    EXPECT_TRUE (anyPixelNear (image, {(int) plot.getRight() - 62, 8, 62, 14}, referenceColour, 40));

    // Level labels in the left margin, frequency labels under the plot, in grey.
    EXPECT_TRUE (anyPixelNear (image, {0, y40 - 7, 30, 14}, juce::Colours::grey, 40));
    EXPECT_TRUE (
        anyPixelNear (image, {x300 - 20, (int) plot.getBottom() + 1, 40, 12}, juce::Colours::grey, 40));
}

TEST_F (SpectrumViewTest, NarrowViewKeepsGridAndLabelsButDrawsNoCurve)
{
    playTones();
    view->setBounds (0, 0, 68, 200);
    const auto image = view->createComponentSnapshot (view->getLocalBounds());

    // Below the legend (whose texts still reach into the view) no pixel wears a curve's colour.
    const auto belowLegend = image.getBounds().withTrimmedTop (24);
    EXPECT_FALSE (anyPixelNear (image, belowLegend, synthColour, 40));
    EXPECT_FALSE (anyPixelNear (image, belowLegend, referenceColour, 40));
    EXPECT_TRUE (anyPixelNear (image, {0, 0, 30, 200}, juce::Colours::grey, 40));
}

TEST_F (SpectrumViewTest, TimerKeepsAnalysingWhileTheViewIsHidden)
{
    view->setVisible (false);
    pushSine (processor->synthRing, processor->synthRingCount, 341, 1.0);

    // At 20 Hz, half a second brings about ten ticks; even a loaded machine gives it more than one
    // (-4.6 dB after the first). The timer's own pace is the framework's business.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (500);
    const double level = 10.0 * std::log10 (view->getSynthSpectrum()[341] + 1.0e-12);
    EXPECT_GT (level, -4.0);
    EXPECT_LT (level, 0.01);
}

// A view that rests must still draw exactly what one that analyses at every tick would: its spectra are
// checked against the plain analysis run at every tick, through a tone, a pause with no new samples, a
// stretch of silence that keeps arriving (a running device with nothing playing) and a new tone.
TEST_F (SpectrumViewTest, RestsWhenNothingNewArrivesAndStillShowsWhatEveryTickWouldShow)
{
    juce::dsp::FFT fft (spectrum::fftOrder);
    std::vector<float> window, fftData ((size_t) (2 * spectrum::fftSize)), expected ((size_t) spectrum::binCount);
    spectrum::fillHannWindow (window);

    const auto tick = [&]
    {
        view->timerCallback();
        spectrum::analyseRing (processor->synthRing, processor->synthRingCount, fft, window, fftData, expected);
        ASSERT_EQ (view->getSynthSpectrum(), expected);
    };
    const auto pushSilence = [&] (int samples)
    {
        for (int i = 0; i < samples; ++i)
        {
            const auto n = (unsigned) processor->synthRingCount.load();
            processor->synthRing[n & spectrum::ringMask].store (0.0f);
            processor->synthRingCount.store ((int) (n + 1u));
        }
    };

    pushSine (processor->synthRing, processor->synthRingCount, 341, 1.0);
    for (int t = 0; t < 200; ++t)
        tick();
    auto analyses = view->getAnalysisCount();
    for (int t = 0; t < 20; ++t)
        tick();
    EXPECT_EQ (view->getAnalysisCount(), analyses) << "no new samples: no analysis";

    // Silence arriving block by block: the tone fades out of the window, then the view rests again.
    for (int t = 0; t < 400; ++t)
    {
        pushSilence (2400);
        tick();
    }
    analyses = view->getAnalysisCount();
    for (int t = 0; t < 20; ++t)
    {
        pushSilence (2400);
        tick();
    }
    EXPECT_EQ (view->getAnalysisCount(), analyses) << "silence after silence: no analysis";
    EXPECT_TRUE (view->isResting()) << "at rest the view stops looking by itself";

    pushSine (processor->synthRing, processor->synthRingCount, 200, 0.5);
    tick();
    EXPECT_GT (view->getAnalysisCount(), analyses) << "a new tone wakes the view";
    EXPECT_EQ (view->getTickIntervalMs(), 50) << "and brings back twenty looks a second";
    EXPECT_GT (view->getSynthSpectrum()[200], 0.01f);
}

TEST_F (SpectrumViewTest, TicksAllocateNothing)
{
    playTones();
    AllocationWindow window;
    for (int t = 0; t < 20; ++t)
        view->timerCallback();
    EXPECT_EQ (window.count(), 0);
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}
