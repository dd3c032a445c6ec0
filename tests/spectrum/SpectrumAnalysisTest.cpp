// The analyser's numbers, checked against what a sine physically is: its level in dBFS at its own bin,
// the smoothing's step and decay per tick, and where columns and levels land on the chart.

#include "spectrum/SpectrumAnalysis.h"
#include "processor/TolvoProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr double sampleRate = 48000.0;

double dB (double power)
{
    return 10.0 * std::log10 (power + 1.0e-12);
}

// The analysis state of one curve, as the view holds it.
struct Analyser
{
    juce::dsp::FFT fft{spectrum::fftOrder};
    std::vector<float> window;
    std::vector<float> fftData = std::vector<float> ((size_t) (2 * spectrum::fftSize), 0.0f);
    std::vector<float> power = std::vector<float> ((size_t) spectrum::binCount, 0.0f);

    Analyser() { spectrum::fillHannWindow (window); }

    void tick (const spectrum::Ring& ring, const std::atomic<int>& count)
    {
        spectrum::analyseRing (ring, count, fft, window, fftData, power);
    }

    int loudestBin() const
    {
        return (int) (std::max_element (power.begin() + 1, power.end()) - power.begin());
    }
};

// Writes like the audio thread: sample n goes to slot n & mask, then the count moves on (wrapping).
void push (spectrum::Ring& ring, std::atomic<int>& count, float sample)
{
    const auto n = (unsigned) count.load();
    ring[n & spectrum::ringMask].store (sample, std::memory_order_relaxed);
    count.store ((int) (n + 1u), std::memory_order_release);
}

void pushSine (spectrum::Ring& ring, std::atomic<int>& count, double frequency, double amplitude, int samples)
{
    for (int i = 0; i < samples; ++i)
        push (ring, count, (float) (amplitude * std::sin (twoPi * frequency * i / sampleRate)));
}

double binFrequency (int bin)
{
    return bin * sampleRate / spectrum::fftSize;
}

class SpectrumAnalysis : public ::testing::Test
{
protected:
    std::unique_ptr<TolvoProcessor> processor = std::make_unique<TolvoProcessor>();
    spectrum::Ring& ring = processor->synthRing;
    std::atomic<int>& count = processor->synthRingCount;
    Analyser analyser;
};
} // namespace

TEST (SpectrumWindow, IsTheSymmetricHannWindowWithoutNormalisation)
{
    std::vector<float> window;
    spectrum::fillHannWindow (window);
    ASSERT_EQ (window.size(), (size_t) spectrum::fftSize);

    for (size_t k = 0; k < window.size(); ++k)
    {
        const double expected = 0.5 - 0.5 * std::cos (twoPi * (double) k / (spectrum::fftSize - 1));
        ASSERT_NEAR (window[k], expected, 2.0e-6) << "k = " << k;
    }
}

TEST_F (SpectrumAnalysis, SteadySineSettlesAtItsLevelInDbfsAtItsOwnBin)
{
    struct Case
    {
        int bin;
        double amplitude;
        double expectedDb;
    };
    const Case cases[] = {{341, 1.0, 0.0}, {341, 0.01, -40.0}, {102, 0.1, -20.0}, {2000, 0.5, -6.02}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "bin " << c.bin << ", amplitude " << c.amplitude);
        Analyser fresh;
        pushSine (ring, count, binFrequency (c.bin), c.amplitude, spectrum::ringSize);
        for (int t = 0; t < 60; ++t)
            fresh.tick (ring, count);

        EXPECT_EQ (fresh.loudestBin(), c.bin);
        EXPECT_NEAR (dB (fresh.power[(size_t) c.bin]), c.expectedDb, 0.05);
        // The Hann window's skirt: three bins away the sine has faded by far more than 60 dB.
        EXPECT_LT (dB (fresh.power[(size_t) c.bin + 3]), c.expectedDb - 60.0);
    }
}

TEST_F (SpectrumAnalysis, StepAndDecayFollowTheSmoothingPerTick)
{
    const int bin = 500;
    pushSine (ring, count, binFrequency (bin), 1.0, spectrum::fftSize);

    // A step of input: 35 % of the final power after one tick (-4.6 dB), 88 % after five (-0.5 dB).
    analyser.tick (ring, count);
    EXPECT_NEAR (dB (analyser.power[bin]), -4.56, 0.02);
    for (int t = 1; t < 5; ++t)
        analyser.tick (ring, count);
    EXPECT_NEAR (dB (analyser.power[bin]), 10.0 * std::log10 (1.0 - std::pow (0.65, 5)), 0.02);
    EXPECT_NEAR (dB (analyser.power[bin]), -0.54, 0.02);

    for (int t = 0; t < 60; ++t)
        analyser.tick (ring, count);

    // The input stops: the window now holds silence and each tick takes 1.87 dB off, 37 dB a second.
    for (int i = 0; i < spectrum::fftSize; ++i)
        push (ring, count, 0.0f);

    double previous = dB (analyser.power[bin]);
    for (int t = 0; t < 20; ++t)
    {
        analyser.tick (ring, count);
        const double now = dB (analyser.power[bin]);
        EXPECT_NEAR (now - previous, -1.871, 0.005) << "tick " << t;
        previous = now;
    }
    EXPECT_NEAR (previous, 20.0 * -1.871, 0.1);
}

TEST_F (SpectrumAnalysis, ReadsExactlyTheLatestSamplesAcrossTheCountsWrap)
{
    // Loud 3 kHz fills the ring first; then the latest 16384 samples are a quiet sine written across
    // the point where the 32-bit count wraps. Only the quiet sine may show.
    count.store (INT_MAX - 5000);
    pushSine (ring, count, 3000.0, 1.0, spectrum::ringSize);
    pushSine (ring, count, binFrequency (200), 0.1, spectrum::fftSize);
    ASSERT_LT (count.load(), 0);

    for (int t = 0; t < 40; ++t)
        analyser.tick (ring, count);

    EXPECT_EQ (analyser.loudestBin(), 200);
    EXPECT_NEAR (dB (analyser.power[200]), -20.0, 0.05);
    EXPECT_LT (dB (analyser.power[(size_t) std::lround (3000.0 / binFrequency (1))]), -100.0);
}

TEST (SpectrumMapping, ColumnsReadTheBinsOfTheirFrequencySpan)
{
    struct Case
    {
        double rate;
        int firstBin; // the left edge, 60 Hz
        int lastBin;  // the right edge, 6 kHz
    };
    // 6 kHz lies above the Nyquist frequency at 8 kHz: the last kept bin stands in.
    const Case cases[] = {{48000.0, 20, 2048}, {44100.0, 22, 2229}, {192000.0, 5, 512}, {8000.0, 122, 8191}};
    const float width = 852.0f;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << c.rate << " Hz");
        const float binWidth = (float) c.rate / spectrum::fftSize;
        EXPECT_EQ (spectrum::columnBins (0, width, binWidth).lo, c.firstBin);
        EXPECT_EQ (spectrum::columnBins ((int) width - 1, width, binWidth).hi, c.lastBin);
    }

    // Near 60 Hz at 48 kHz a column is a third of a hertz: about nine columns share each 2.93 Hz bin.
    const float binWidth = 48000.0f / spectrum::fftSize;
    int columnsOnBin21 = 0;
    for (int i = 0; i < 100; ++i)
        columnsOnBin21 += spectrum::columnBins (i, width, binWidth).lo == 21 ? 1 : 0;
    EXPECT_GE (columnsOnBin21, 8);
    EXPECT_LE (columnsOnBin21, 9);

    // Near 6 kHz a column is 32 Hz wide and takes the loudest of about eleven bins.
    const auto last = spectrum::columnBins ((int) width - 1, width, binWidth);
    EXPECT_NEAR (last.hi - last.lo, 11, 1);

    // Bin 0 (the signal's offset) never shows, even where a column's frequency falls below one bin.
    EXPECT_EQ (spectrum::columnBins (0, width, 200.0f).lo, 1);
}

TEST (SpectrumMapping, FrequenciesAndLevelsLandOnTheChartEdges)
{
    const juce::Rectangle<float> plot (34.0f, 8.0f, 852.0f, 314.0f);

    EXPECT_FLOAT_EQ (spectrum::frequencyToX (60.0f, plot), 34.0f);
    EXPECT_NEAR (spectrum::frequencyToX (6000.0f, plot), 886.0f, 1.0e-3);
    EXPECT_NEAR (spectrum::frequencyToX (600.0f, plot), 34.0f + 426.0f, 1.0e-3); // one decade of two
    EXPECT_FLOAT_EQ (spectrum::levelToY (-100.0f, plot), 322.0f);
    EXPECT_FLOAT_EQ (spectrum::levelToY (-10.0f, plot), 8.0f);
    EXPECT_FLOAT_EQ (spectrum::levelToY (-55.0f, plot), 165.0f);

    // The view of the editor's usual size (920 x 344) has a plot of 852 x 314.
    EXPECT_EQ (spectrum::plotAreaFor ({0, 0, 920, 344}), plot);
    // Too small for margins and labels: nothing negative.
    EXPECT_EQ (spectrum::plotAreaFor ({0, 0, 60, 20}), juce::Rectangle<float> (34.0f, 8.0f, 0.0f, 0.0f));

    const char* labels[] = {"100", "200", "300", "500", "1k", "2k", "3k", "5k"};
    const int frequencies[] = {100, 200, 300, 500, 1000, 2000, 3000, 5000};
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ (spectrum::frequencyLabel (frequencies[i]), labels[i]);
}

TEST (SpectrumCurve, SilenceLiesOnTheBottomEdgeAndAFullScaleSineTouchesTheTop)
{
    const juce::Rectangle<float> plot (34.0f, 8.0f, 852.0f, 314.0f);
    std::vector<float> power ((size_t) spectrum::binCount, 0.0f);

    const auto silent = spectrum::buildCurve (power, plot, sampleRate);
    const auto silentBounds = silent.getBounds();
    EXPECT_FLOAT_EQ (silentBounds.getY(), plot.getBottom());
    EXPECT_FLOAT_EQ (silentBounds.getHeight(), 0.0f);
    EXPECT_FLOAT_EQ (silentBounds.getX(), plot.getX());
    EXPECT_FLOAT_EQ (silentBounds.getWidth(), plot.getWidth() - 1.0f); // one point per column

    // 0 dB at 1 kHz is clamped to the ceiling; -40 dB at 300 Hz sits two thirds up the chart.
    power[341] = 1.0f;
    power[102] = 1.0e-4f;
    const auto curve = spectrum::buildCurve (power, plot, sampleRate);
    EXPECT_FLOAT_EQ (curve.getBounds().getY(), plot.getY());

    juce::Path::Iterator it (curve);
    float yAt300 = 0.0f;
    const int column300 = (int) spectrum::frequencyToX (300.0f, plot) - (int) plot.getX();
    for (int i = 0; it.next(); ++i)
        if (i == column300)
            yAt300 = it.y1;
    EXPECT_NEAR (yAt300, spectrum::levelToY (-40.0f, plot), 0.01f);
}

TEST (SpectrumCurve, APlotWithoutWidthHasNoCurve)
{
    std::vector<float> power ((size_t) spectrum::binCount, 1.0f);
    EXPECT_TRUE (spectrum::buildCurve (power, spectrum::plotAreaFor ({0, 0, 68, 300}), sampleRate).isEmpty());
    EXPECT_TRUE (spectrum::buildCurve (power, spectrum::plotAreaFor ({0, 0, 40, 300}), sampleRate).isEmpty());
    EXPECT_FALSE (
        spectrum::buildCurve (power, spectrum::plotAreaFor ({0, 0, 70, 300}), sampleRate).isEmpty());
}
