#pragma once

// The live analyser under the keyboard: the spectra of the synthesized and the reference signal on one
// chart. Everything runs on the message thread: a 20 Hz timer reads the processor's analysis rings
// (filled by the audio thread without a lock), smooths them and repaints.

#include "processor/TolvoProcessor.h"
#include "spectrum/SpectrumAnalysis.h"

#include <juce_dsp/juce_dsp.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class SpectrumView : public juce::Component, private juce::Timer
{
public:
    explicit SpectrumView (TolvoProcessor& processorToShow);

    void paint (juce::Graphics& g) override;

    // One analysis tick: both rings, then a repaint. The timer calls it; so may a test.
    void timerCallback() override;

    const std::vector<float>& getSynthSpectrum() const noexcept { return synthSpectrum; }
    const std::vector<float>& getReferenceSpectrum() const noexcept { return referenceSpectrum; }

private:
    void analyseRing (const spectrum::Ring& ring, const std::atomic<int>& count,
                      std::vector<float>& spectrum);
    void drawCurve (juce::Graphics& g, const std::vector<float>& spectrum, juce::Colour colour,
                    juce::Rectangle<float> plotArea) const;

    TolvoProcessor& processor;
    juce::dsp::FFT fft;
    std::vector<float> hannWindow;
    std::vector<float> fftData;
    std::vector<float> synthSpectrum;
    std::vector<float> referenceSpectrum;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectrumView)
};
