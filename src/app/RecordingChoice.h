#pragma once

// The plain application's Match report and Fit start from a recording the player chooses: it becomes
// the loaded reference, whole, then the next step runs. A recording that cannot be read is said in a
// message box. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class TolvoProcessor;
class ReferenceControls;

class RecordingChoice
{
public:
    // Opens the chooser for files of the `patterns` the instrument reads; `next` runs once the chosen
    // recording is loaded into the instrument of that moment, if there still is one.
    static void chooseThen (juce::PropertySet* settings, const juce::String& patterns,
                            std::function<TolvoProcessor*()> processorOfTheMoment, std::function<void()> next);

    // The recording becomes the loaded reference, its whole length (the match and the fit read the
    // reference's span). False, with the reason in a message box, when it cannot be read.
    static bool use (ReferenceControls& reference, const juce::File& file);
};
