#pragma once

// What the spectrum view reads: the two analysis rings with their write counts, and the rate the
// samples in them were written at. The audio thread writes them without a lock (a slot, then its count
// with release order); the view reads them on the message thread.

#include "spectrum/SpectrumAnalysis.h"

#include <atomic>

struct RingTap
{
    const spectrum::Ring& synth;
    const std::atomic<int>& synthCount;
    const spectrum::Ring& reference;
    const std::atomic<int>& referenceCount;
    const std::atomic<double>& sampleRate;
};
