// The framework's X declarations come only with its headers included this way, so this file includes
// them first.
#if defined(__linux__) || defined(__FreeBSD__)
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif

#include "app/WindowEventDrain.h"

#if JUCE_LINUX || JUCE_BSD
#include <juce_events/native/juce_linux_EventLoopInternal.h>
#endif

WindowEventDrain::WindowEventDrain (juce::Component& window)
{
#if JUCE_LINUX || JUCE_BSD
    ticks = std::make_unique<juce::VBlankAttachment> (&window, [] { dispatchQueuedEvents(); });
#else
    juce::ignoreUnused (window);
#endif
}

WindowEventDrain::~WindowEventDrain() = default;

bool WindowEventDrain::dispatchQueuedEvents()
{
#if JUCE_LINUX || JUCE_BSD
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return false;
    auto* x = juce::X11Symbols::getInstance();
    int connection = -1;
    {
        // Only what is already queued: asking the connection would be a system call at every tick.
        juce::XWindowSystemUtilities::ScopedXLock lock;
        if (x->xEventsQueued (display, QueuedAlready) <= 0)
            return false;
        connection = x->xConnectionNumber (display);
    }
    // The framework's own reader for the connection: it takes every queued event, as when the
    // connection wakes the loop.
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (connection);
    return true;
#else
    return false;
#endif
}
