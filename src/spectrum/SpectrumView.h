#pragma once

// The live analyser under the keyboard: the spectra of the synthesized and the reference signal on one
// chart. Everything runs on the message thread: a 20 Hz timer reads the two analysis rings through its
// tap (filled by the audio thread without a lock), smooths them and repaints.

#include "spectrum/RingTap.h"
#include "spectrum/SpectrumAnalysis.h"

#include <juce_dsp/juce_dsp.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <vector>

class SpectrumView : public juce::Component, private juce::Timer
{
public:
    explicit SpectrumView (RingTap ringsToShow);

    void paint (juce::Graphics& g) override;

    // One analysis tick: both rings, then a repaint when either spectrum moved. A ring whose analysed
    // samples are the same as at the last tick (no new ones, or silence then and now) and whose spectrum
    // has settled is not analysed again, so a window with nothing to show does no work. The timer calls
    // it; so may a test.
    void timerCallback() override;

    // How often the view looks at the rings, in milliseconds: 50 while sound arrives, 0 at rest.
    int getTickIntervalMs() const noexcept { return getTimerInterval(); }

    // After a second without new sound the view stops its timer: a window at rest is not woken for it.
    // Its owner then runs a tick now and then (the editor does, on its own timer); the first tick that
    // finds sound starts the view's timer again.
    bool isResting() const noexcept { return !isTimerRunning(); }

    // How many ring analyses the view has run; it stops counting while it rests.
    std::uint64_t getAnalysisCount() const noexcept { return analysisCount; }

    const std::vector<float>& getSynthSpectrum() const noexcept { return synthSpectrum; }
    const std::vector<float>& getReferenceSpectrum() const noexcept { return referenceSpectrum; }

private:
    // What the view knows about one ring since its last tick.
    struct RingWatch
    {
        bool analysed = false;           // at least once
        unsigned lastCount = 0;          // the count at the last tick
        bool lastWindowSilent = false;   // the analysed samples were all zero
        bool settled = false;            // the last analysis changed no power
    };

    // Returns whether the spectrum changed.
    bool refresh (const spectrum::Ring& ring, const std::atomic<int>& count, std::vector<float>& spectrum,
                  RingWatch& watch);
    void drawCurve (juce::Graphics& g, const std::vector<float>& spectrum, juce::Colour colour,
                    juce::Rectangle<float> plotArea) const;

    const RingTap rings;
    juce::dsp::FFT fft;
    std::vector<float> hannWindow;
    std::vector<float> fftData;
    std::vector<float> synthSpectrum;
    std::vector<float> referenceSpectrum;
    RingWatch synthWatch, referenceWatch;
    double drawnSampleRate = 0.0; // the rate the curves were last drawn for
    std::uint64_t analysisCount = 0;
    int quietTicks = 0; // ticks in a row that analysed nothing

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectrumView)
};
