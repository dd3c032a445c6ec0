#pragma once

// What the transport row asks of the instrument beyond the reference player itself: loading a
// recording (so the demo and the saved state follow it), the notice about a saved recording that did
// not load, and the demo's state, request and answer. Message thread; the audio thread carries a demo
// request out at its next block.

#include "engine/ArticulationChoice.h"
#include "processor/DemoAnswer.h"

#include <juce_core/juce_core.h>

class ReferenceControls
{
public:
    virtual ~ReferenceControls() = default;

    // True when the recording is installed; false, with the reason in `reason`, for one that does not load.
    virtual bool loadReference (const juce::File& file, juce::String* reason) = 0;
    // One line about a saved recording that could not be loaded; empty once a recording loads.
    virtual juce::String referenceNotice() const = 0;

    virtual DemoState demoState() const = 0;
    virtual void requestDemo (DemoCommand command) = 0;
    virtual DemoAnswer::Status demoAnswer() const = 0;
};
