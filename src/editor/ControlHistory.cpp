/*
 * Turns slider gestures and other control changes into named undo steps, each able to write the
 * value from before or after. Without an undo manager nothing is recorded.
 */
#include "editor/ControlHistory.h"

#include "editor/ControlChange.h"

#include <memory>

void ControlHistory::recordGestures (juce::Slider& slider, const juce::String& name, std::function<float()> read,
                                     std::function<void (float)> write)
{
    // A drag, a wheel turn, a typed value or a double-click each come as one gesture.
    auto before = std::make_shared<float> (0.0f);
    // Both handlers share `before`, which lives as long as they do.
    slider.onDragStart = [this, before, read, name]
    {
        if (undoManager == nullptr)
            return;
        undoManager->beginNewTransaction (name);
        *before = read();
    };
    slider.onDragEnd = [this, before, read, write, name]
    {
        if (undoManager == nullptr)
            return;
        const float after = read();
        const float was = *before;
        // A gesture that ends where it began leaves no step: 0.40 dragged to 0.70 and back records
        // nothing.
        if (after != was)
            undoManager->perform (new ControlChange ([write, after] { write (after); }, [write, was] { write (was); }),
                                  name);
    };
}

void ControlHistory::recordChange (const juce::String& name, std::function<void()> setAfter,
                                   std::function<void()> setBefore)
{
    if (undoManager == nullptr)
        return;
    undoManager->beginNewTransaction (name);
    // The manager owns the step and runs setAfter at once.
    undoManager->perform (new ControlChange (std::move (setAfter), std::move (setBefore)), name);
}
