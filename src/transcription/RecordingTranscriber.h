#pragma once

// The transcriber the application, the plug-ins and tolvo-render hand to the demo: the whole recording
// read as one channel and listened to, its notes played as the instrument would play them. Runs on the
// demo's worker thread (any thread); holds no state.

#include "processor/DemoAnswer.h"

#include <juce_core/juce_core.h>

#include <functional>

class RecordingTranscriber
{
public:
    // `keepGoing` is given the fraction done and returns false once the transcription is no longer wanted.
    static DemoAnswer::Transcription listen (const juce::File& recording,
                                             const std::function<bool (float fraction)>& keepGoing);
};
