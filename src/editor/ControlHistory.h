#pragma once

// Puts the player's control changes into the window's Edit > "Undo" history, one step per gesture:
// knobs and sliders through their drag gestures, keyswitch clicks as one change each. Without a history
// (as in a host, which keeps its own) it records nothing. Message thread only.

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class ControlHistory
{
public:
    void setUndoManager (juce::UndoManager* history) { undoManager = history; }
    bool isRecording() const { return undoManager != nullptr; }
    juce::UndoManager* history() const { return undoManager; }

    // Makes each gesture on the slider one step of the history: the value read at its start, and at
    // its end if it moved. `write` may run after the slider has gone, so it holds nothing of it.
    void recordGestures (juce::Slider& slider, const juce::String& name, std::function<float()> read,
                         std::function<void (float)> write);

    // Records a change already made as one step: `setAfter` makes it again, `setBefore` takes it back.
    void recordChange (const juce::String& name, std::function<void()> setAfter, std::function<void()> setBefore);

private:
    juce::UndoManager* undoManager = nullptr;
};
