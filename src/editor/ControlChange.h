#pragma once

// One step of the window's Edit > "Undo" history for a control the player moved: a knob, a slider or a
// keyswitch button. It holds how to put the value from before the gesture back and how to set the one
// after it again. Message thread only.

#include <juce_data_structures/juce_data_structures.h>

#include <functional>

class ControlChange : public juce::UndoableAction
{
public:
    ControlChange (std::function<void()> setAfter, std::function<void()> setBefore)
        : redoChange (std::move (setAfter)), undoChange (std::move (setBefore))
    {
    }

    // The value after the gesture is already in place when the step is recorded; setting it again
    // changes nothing.
    bool perform() override
    {
        redoChange();
        return true;
    }

    bool undo() override
    {
        undoChange();
        return true;
    }

private:
    std::function<void()> redoChange, undoChange;
};
