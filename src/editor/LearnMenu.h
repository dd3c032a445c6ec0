#pragma once

// The "Learn MIDI controller" / "Forget" pop-up of a control, as its right-click shows it (the mod
// wheel row's menu adds the items below its own), and what choosing one does to the MIDI learn table.
// Message thread only; the table itself is read and written from the audio thread as well.

#include "engine/MidiLearn.h"

#include <juce_gui_basics/juce_gui_basics.h>

class LearnMenu
{
public:
    static constexpr int learnItem = 700;
    static constexpr int forgetItem = 701;

    explicit LearnMenu (MidiLearn& learnTable) : learn (learnTable) {}

    juce::PopupMenu create (LearnTarget target) const;
    void finished (LearnTarget target, int itemId);

    // Opens the pop-up beside `near`, at the mouse; the answer is dropped once `near` has gone.
    void show (LearnTarget target, juce::Component* near);

private:
    MidiLearn& learn;
};
