#pragma once

// Hands the window system's events to the windows as soon as they are queued. On Linux the X library
// reads every event waiting on the connection whenever the framework asks it for one kind (a paint's
// completion, a window's destruction), and keeps the rest in its own queue; the message loop sleeps
// on the connection, which is then empty, so an uncovered window's expose events waited for the next
// event from the server: a closed dialog stayed painted on the window until the mouse crossed it.
// Checked at each display tick of the watched window, which runs anyway; elsewhere it does nothing.
// Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class WindowEventDrain
{
public:
    // The window's display ticks carry the check; the window must outlive the drain.
    explicit WindowEventDrain (juce::Component& window);
    ~WindowEventDrain();

    // Dispatches the events the X library holds in its queue. True when there were any.
    static bool dispatchQueuedEvents();

private:
    std::unique_ptr<juce::VBlankAttachment> ticks;

    JUCE_DECLARE_NON_COPYABLE (WindowEventDrain)
};
