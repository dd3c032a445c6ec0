/*
 * Turns the samples in two rings into two stored spectra and draws them as filled curves over a
 * grid of level and frequency. Each tick passes both rings through refresh, one after the other
 * because they share one FFT, window and work buffer, and asks for a repaint when a spectrum or
 * the sample rate has changed. Painting only reads the stored spectra, so it can happen at any
 * time between ticks without advancing them. Ticks that analyse nothing add up until the timer
 * stops, and a later tick from outside that does analyse starts it again.
 */
#include "spectrum/SpectrumView.h"

#include "spectrum/Palette.h"

namespace
{
constexpr int timerHz = 20;

// With nothing new in either ring for a second the view stops looking by itself; its owner's ticks
// bring it back at the first new sound.
constexpr int ticksBeforeResting = timerHz;

constexpr juce::uint32 chartBackground = 0xff17181a;
constexpr float gridAlpha = 0.07f;
constexpr float fillAlpha = 0.18f;
constexpr float curveThickness = 1.4f;

constexpr float axisFontHeight = 11.0f;
constexpr float legendFontHeight = 12.0f;

constexpr int gridFrequencies[] = {100, 200, 300, 500, 1000, 2000, 3000, 5000};
} // namespace

// fftData is twice fftSize long, the room JUCE's in-place real transforms need.
SpectrumView::SpectrumView (RingTap ringsToShow)
    : rings (ringsToShow), fft (spectrum::fftOrder), hannWindow ((size_t) spectrum::fftSize, 0.0f),
      fftData ((size_t) (2 * spectrum::fftSize), 0.0f), synthSpectrum ((size_t) spectrum::binCount, 0.0f),
      referenceSpectrum ((size_t) spectrum::binCount, 0.0f)
{
    spectrum::fillHannWindow (hannWindow);

    // The timer runs while sound arrives, shown or hidden, so the spectra are current when the view
    // appears again.
    startTimerHz (timerHz);
}

void SpectrumView::timerCallback()
{
    const auto analysesBefore = analysisCount;
    // Both calls finish before their results are combined: placed inside the || below, the second
    // would be skipped whenever the synth spectrum changed.
    const bool synthChanged = refresh (rings.synth, rings.synthCount, synthSpectrum, synthWatch);
    const bool referenceChanged =
        refresh (rings.reference, rings.referenceCount, referenceSpectrum, referenceWatch);

    // The count is compared, not the two flags, because an analysis that changed nothing still
    // restarts the quiet spell.
    if (analysisCount != analysesBefore)
    {
        quietTicks = 0;
        // Restarting a running timer would reset its countdown, so it is started only when the
        // interval is not already 1000 / 20 = 50 ms.
        if (getTimerInterval() != 1000 / timerHz)
            startTimerHz (timerHz);
    }
    else if (quietTicks < ticksBeforeResting && ++quietTicks == ticksBeforeResting)
    {
        // quietTicks stays at 20 from here on, so further ticks at rest neither count nor stop the
        // timer again.
        stopTimer();
    }

    // The bins' frequencies follow the device's rate, so a new rate redraws unchanged spectra.
    const double sampleRate = rings.sampleRate.load();
    if (synthChanged || referenceChanged || sampleRate != drawnSampleRate)
    {
        drawnSampleRate = sampleRate;
        repaint();
    }
}

bool SpectrumView::refresh (const spectrum::Ring& ring, const std::atomic<int>& count,
                            std::vector<float>& spectrumToUpdate, RingWatch& watch)
{
    const auto newest = (unsigned) count.load (std::memory_order_acquire);
    const bool moved = newest != watch.lastCount;
    // With an unmoved count the earlier answer still holds, which saves scanning the window again.
    const bool silent = moved ? spectrum::isWindowSilent (ring, newest) : watch.lastWindowSilent;
    // On a first tick with count 0, moved is false because lastCount also starts at 0; the
    // analysed flag still forces that first analysis.
    const bool sameSamples = watch.analysed && (!moved || (silent && watch.lastWindowSilent));

    // Stored after sameSamples has used the old values, but before the early return, so a skipped
    // tick is remembered too.
    watch.lastCount = newest;
    watch.lastWindowSilent = silent;

    // The same samples into a settled spectrum would give the same spectrum again.
    if (sameSamples && watch.settled)
        return false;

    // Unmoved samples are analysed again until a pass reports no change; that pass marks the
    // spectrum settled, and the next tick is the first to be skipped.
    const bool changed = spectrum::analyseRing (ring, newest, fft, hannWindow, fftData, spectrumToUpdate);
    ++analysisCount;
    watch.analysed = true;
    watch.settled = !changed;
    return changed;
}

void SpectrumView::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (chartBackground));

    const auto plot = spectrum::plotAreaFor (getLocalBounds());
    const auto gridColour = juce::Colours::white.withAlpha (gridAlpha);
    const auto labelColour = juce::Colours::grey;

    g.setFont (axisFontHeight);

    for (int level = -100; level <= -10; level += 10)
    {
        const int y = (int) spectrum::levelToY ((float) level, plot);
        g.setColour (gridColour);
        g.drawHorizontalLine (y, plot.getX(), plot.getRight());
        g.setColour (labelColour);
        // The box is centred on its line: for y = 80 it spans 73 to 87.
        g.drawText (juce::String (level), 0, y - 7, 30, 14, juce::Justification::centredRight, true);
    }

    const int labelTop = (int) plot.getBottom() + 1;
    for (const int frequency : gridFrequencies)
    {
        const int x = (int) spectrum::frequencyToX ((float) frequency, plot);
        g.setColour (gridColour);
        g.drawVerticalLine (x, plot.getY(), plot.getBottom());
        g.setColour (labelColour);
        g.drawText (spectrum::frequencyLabel (frequency), x - 20, labelTop, 40, 12,
                    juce::Justification::centred);
    }

    // Drawn first, so the synth curve lies on top where the two overlap.
    drawCurve (g, referenceSpectrum, juce::Colour (palette::referenceColour), plot);
    drawCurve (g, synthSpectrum, juce::Colour (palette::accentColour), plot);

    g.setFont (legendFontHeight);
    const int right = (int) plot.getRight();
    const int top = (int) plot.getY();
    g.setColour (juce::Colour (palette::accentColour));
    // This box ends at right - 65 and the next starts at right - 62, so the two words cannot
    // overlap.
    g.drawText ("synth", right - 120, top, 55, 14, juce::Justification::centredRight, true);
    g.setColour (juce::Colour (palette::referenceColour));
    g.drawText ("reference", right - 62, top, 62, 14, juce::Justification::centredRight, true);
}

void SpectrumView::drawCurve (juce::Graphics& g, const std::vector<float>& spectrumToDraw,
                              juce::Colour colour, juce::Rectangle<float> plotArea) const
{
    const auto outline = spectrum::buildCurve (spectrumToDraw, plotArea, rings.sampleRate.load());
    if (outline.isEmpty())
        return; // a plot without width has no curve (and no area to fill)

    // The corners go into a copy; added to the outline itself, they would be stroked along the
    // sides and bottom of the plot.
    auto filled = outline;
    filled.lineTo (plotArea.getRight(), plotArea.getBottom());
    filled.lineTo (plotArea.getX(), plotArea.getBottom());
    filled.closeSubPath();

    g.setColour (colour.withAlpha (fillAlpha));
    g.fillPath (filled);
    g.setColour (colour);
    g.strokePath (outline, juce::PathStrokeType (curveThickness, juce::PathStrokeType::mitered,
                                                 juce::PathStrokeType::butt));
}
