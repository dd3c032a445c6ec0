/*
 * Turns a ring of samples into a smoothed power spectrum and that spectrum into a curve in pixels.
 * A tick windows the ring's newest samples, transforms them in a scratch buffer and blends the
 * powers into a spectrum the caller keeps between ticks. Drawing then goes column by column: pixel
 * to frequencies, to bins, to the loudest power, to dB, to y. The functions keep no state of their
 * own, so the caller owns and sizes the buffers.
 */
#include "spectrum/SpectrumAnalysis.h"

#include <algorithm>
#include <cmath>

namespace spectrum
{
void fillHannWindow (std::vector<float>& window)
{
    // The table starts as ones because the next call multiplies into it; zeros would stay zeros.
    // Normalising is off since magnitudeScale already makes up for the window's gain.
    window.assign ((size_t) fftSize, 1.0f);
    juce::dsp::WindowingFunction<float> hann ((size_t) fftSize, juce::dsp::WindowingFunction<float>::hann,
                                              false);
    hann.multiplyWithWindowingTable (window.data(), (size_t) fftSize);
}

bool analyseRing (const Ring& ring, const std::atomic<int>& count, const juce::dsp::FFT& fft,
                  const std::vector<float>& window, std::vector<float>& fftData, std::vector<float>& spectrum)
{
    return analyseRing (ring, (unsigned) count.load (std::memory_order_acquire), fft, window, fftData, spectrum);
}

bool isWindowSilent (const Ring& ring, unsigned newest)
{
    // With newest = 100 this wraps below zero, and the mask still lands on slot 16484, since the
    // ring size is a power of two.
    const auto oldest = newest - (unsigned) fftSize;
    for (unsigned k = 0; k < (unsigned) fftSize; ++k)
        if (ring[(oldest + k) & ringMask].load (std::memory_order_relaxed) != 0.0f)
            return false;
    return true;
}

bool analyseRing (const Ring& ring, unsigned newest, const juce::dsp::FFT& fft, const std::vector<float>& window,
                  std::vector<float>& fftData, std::vector<float>& spectrum)
{
    // The audio thread writes only ahead of this count, so the slots behind it hold finished samples.
    // Unsigned arithmetic lets the count wrap without overflow.
    const auto oldest = newest - (unsigned) fftSize;

    for (unsigned k = 0; k < (unsigned) fftSize; ++k)
        fftData[k] = ring[(oldest + k) & ringMask].load (std::memory_order_relaxed) * window[k];

    // The transform needs twice fftSize floats, and the upper half still holds its leftovers from
    // the last tick.
    std::fill (fftData.begin() + fftSize, fftData.end(), 0.0f);
    fft.performFrequencyOnlyForwardTransform (fftData.data(), false);

    bool changed = false;
    for (size_t i = 0; i < (size_t) binCount; ++i)
    {
        const float x = fftData[i] * magnitudeScale;
        // Smoothing works on power, not amplitude: from 0 towards 1 the ticks give 0.35, then
        // 0.5775.
        const float smoothed = spectrum[i] + (x * x - spectrum[i]) * smoothing;
        // The exact comparison turns false once a step is too small to alter the float.
        changed = changed || smoothed != spectrum[i];
        spectrum[i] = smoothed;
    }
    return changed;
}

juce::Rectangle<float> plotAreaFor (juce::Rectangle<int> bounds)
{
    const int width = std::max (bounds.getWidth() - 2 * sideMargin, 0);
    const int innerHeight = std::max (bounds.getHeight() - 2 * verticalMargin, 0);
    // The strip takes no more than the height there is, so an inner height of 10 gives 0, not -4.
    const int height = innerHeight - std::min (innerHeight, labelStrip);
    return {(float) (bounds.getX() + sideMargin), (float) (bounds.getY() + verticalMargin), (float) width,
            (float) height};
}

float frequencyToX (float frequency, juce::Rectangle<float> plotArea)
{
    return plotArea.getX() +
           plotArea.getWidth() * std::log (frequency / lowestFrequency) / std::log (frequencySpan);
}

float levelToY (float dB, juce::Rectangle<float> plotArea)
{
    return plotArea.getY() + plotArea.getHeight() -
           (dB - floorDb) * plotArea.getHeight() / (ceilingDb - floorDb);
}

BinSpan columnBins (int column, float plotWidth, float binWidthHz)
{
    const float lowHz = lowestFrequency * std::pow (frequencySpan, (float) column / plotWidth);
    const float highHz = lowestFrequency * std::pow (frequencySpan, (float) (column + 1) / plotWidth);

    // At 48 kHz a bin is about 2.93 Hz wide, so in a 500 pixel plot column 0 reads bin 20 alone,
    // while the last columns span about twenty bins each.
    const int lo = std::clamp ((int) (lowHz / binWidthHz), 1, binCount - 1);
    const int hi = std::min (std::max ((int) (highHz / binWidthHz), lo), binCount - 1);
    return {lo, hi};
}

float columnLevelDb (const std::vector<float>& spectrum, BinSpan bins)
{
    float peak = 0.0f;
    for (int b = bins.lo; b <= bins.hi; ++b)
        peak = std::max (peak, spectrum[(size_t) b]);

    // The factor is 10 because the values are powers. Silence comes to -120 dB and is clamped to
    // -100.
    return std::clamp (10.0f * std::log10 (peak + powerOffset), floorDb, ceilingDb);
}

juce::Path buildCurve (const std::vector<float>& spectrum, juce::Rectangle<float> plotArea, double sampleRate)
{
    juce::Path path;
    const float binWidthHz = (float) sampleRate / (float) fftSize;
    const int columns = (int) plotArea.getWidth();

    for (int i = 0; i < columns; ++i)
    {
        const float dB = columnLevelDb (spectrum, columnBins (i, plotArea.getWidth(), binWidthHz));
        const float x = plotArea.getX() + (float) i;
        const float y = levelToY (dB, plotArea);

        if (i == 0)
            path.startNewSubPath (x, y);
        else
            path.lineTo (x, y);
    }
    return path;
}

juce::String frequencyLabel (int frequencyHz)
{
    if (frequencyHz < 1000)
        return juce::String (frequencyHz);
    return juce::String (frequencyHz / 1000) + "k";
}
} // namespace spectrum
