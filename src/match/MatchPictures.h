#pragma once

// The match report's pictures, drawn with the framework's graphics into images: the long-term spectra of
// recording and synth over each other (as the spectrum view draws its live ones), the harmonic levels
// of every note, pitch and loudness over time, the harmonic differences as a heat map, and the two
// spectrograms side by side. Needs no display; any one thread at a time.

#include "analysis/MonoSamples.h"
#include "analysis/RecordingAnalysis.h"
#include "match/MatchComparison.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace match
{
// One side of a match: its samples and its analysis.
struct MatchSide
{
    const analysis::MonoSamples& samples;
    double sampleRate;
    const analysis::RecordingAnalysis& analysis;
};

class MatchPictures
{
public:
    // The mean power spectrum of a whole signal: 16384-point Hann frames at half overlap, each bin in
    // power relative to full scale (a sine of amplitude A on a bin reads A squared), as the view reads.
    static std::vector<float> longTermSpectrum (const analysis::MonoSamples& samples);

    static juce::Image longTermSpectra (const MatchSide& recording, const MatchSide& synth);
    // One small chart per note, up to this many; the JSON holds every note.
    static constexpr int harmonicLevelNotes = 64;
    static juce::Image harmonicLevels (const Comparison& comparison);
    static juce::Image pitchAndLoudness (const MatchSide& recording, const MatchSide& synth);
    static juce::Image harmonicDifferenceMap (const Comparison& comparison);
    static juce::Image spectrograms (const MatchSide& recording, const MatchSide& synth);

    // The image as PNG bytes.
    static juce::MemoryBlock png (const juce::Image& image);
};
} // namespace match
