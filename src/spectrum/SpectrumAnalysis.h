#pragma once

// The spectrum view's arithmetic as plain functions: reading an analysis ring into a smoothed power
// spectrum, and mapping spectra, frequencies and levels to pixels. The view calls them on the message
// thread; the tests call them without a window.

#include <juce_dsp/juce_dsp.h>
#include <juce_graphics/juce_graphics.h>

#include <array>
#include <atomic>
#include <vector>

namespace spectrum
{
inline constexpr int fftOrder = 14;
inline constexpr int fftSize = 1 << fftOrder; // 16384 points, about 0.34 s at 48 kHz
inline constexpr int binCount = fftSize / 2;  // bins 0 to 8191; the Nyquist bin is dropped
inline constexpr int ringSize = 32768;
inline constexpr unsigned ringMask = ringSize - 1;

// 4 / N: with the Hann window's gain of one half, a sine of amplitude A on a bin reads A.
inline constexpr float magnitudeScale = 1.0f / 4096.0f;
inline constexpr float smoothing = 0.35f; // share of the new power taken at each tick

inline constexpr float lowestFrequency = 60.0f;
inline constexpr float frequencySpan = 100.0f; // 60 Hz to 6 kHz
inline constexpr float floorDb = -100.0f;
inline constexpr float ceilingDb = -10.0f;
inline constexpr float powerOffset = 1.0e-12f; // keeps the logarithm of silence finite

inline constexpr int sideMargin = 34;
inline constexpr int verticalMargin = 8;
inline constexpr int labelStrip = 14;

using Ring = std::array<std::atomic<float>, ringSize>;

// The symmetric Hann window w[k] = 0.5 - 0.5 cos(2 pi k / (N - 1)), not normalised; resizes to N.
void fillHannWindow (std::vector<float>& window);

// One tick for one ring: windows the latest fftSize samples behind the ring's count (loaded once,
// with acquire order), transforms them in place in fftData (2 N floats) and moves each of the binCount
// powers in spectrum a step towards the new one. Returns whether any power changed. Allocates nothing.
bool analyseRing (const Ring& ring, const std::atomic<int>& count, const juce::dsp::FFT& fft,
                  const std::vector<float>& window, std::vector<float>& fftData,
                  std::vector<float>& spectrum);

// The same for the samples behind a count the caller has already loaded.
bool analyseRing (const Ring& ring, unsigned newest, const juce::dsp::FFT& fft,
                  const std::vector<float>& window, std::vector<float>& fftData,
                  std::vector<float>& spectrum);

// Whether the fftSize samples behind the count are all exactly zero.
bool isWindowSilent (const Ring& ring, unsigned newest);

// The plot inside a view of the given bounds: margins left and right, top and bottom, and the strip
// for the frequency labels below it. Never negative.
juce::Rectangle<float> plotAreaFor (juce::Rectangle<int> bounds);

// x of a frequency on the logarithmic axis from 60 Hz (left edge) to 6 kHz (right edge).
float frequencyToX (float frequency, juce::Rectangle<float> plotArea);

// y of a level in dB, -100 at the bottom edge and -10 at the top; not clamped.
float levelToY (float dB, juce::Rectangle<float> plotArea);

// The bins one pixel column reads: from the bin of its lower frequency to that of its upper one,
// never bin 0 and never beyond the last kept bin.
struct BinSpan
{
    int lo;
    int hi;
};
BinSpan columnBins (int column, float plotWidth, float binWidthHz);

// The level a column shows: the loudest bin it reads, in dB, clamped to the plot's range.
float columnLevelDb (const std::vector<float>& spectrum, BinSpan bins);

// The outline of one spectrum, one point per pixel column of the plot; empty for a plot without width.
juce::Path buildCurve (const std::vector<float>& spectrum, juce::Rectangle<float> plotArea,
                       double sampleRate);

// The frequency axis labels: "100" ... "500", then "1k" ... "5k".
juce::String frequencyLabel (int frequencyHz);
} // namespace spectrum
