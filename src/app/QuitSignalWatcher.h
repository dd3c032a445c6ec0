#pragma once

// Turns SIGINT (Ctrl-C in a terminal) and SIGTERM (a session ending, `kill`) into the application's
// own quit request, so the player's state is saved as when the window is closed. The handlers only
// raise a flag and, on Linux, write a byte to a pipe that the message loop watches; elsewhere a
// message-thread timer notices the flag. A second signal, once the first has been taken, ends the
// program as usual. Outside POSIX systems it does nothing.

#include <juce_events/juce_events.h>

#include <functional>

class QuitSignalWatcher : private juce::Timer
{
public:
    // Message thread. `onQuitRequest` runs on the message thread, once per signal.
    explicit QuitSignalWatcher (std::function<void()> onQuitRequest);
    ~QuitSignalWatcher() override;

private:
    void timerCallback() override;

    std::function<void()> quitRequested;
    int pipeFds[2] = {-1, -1};

    JUCE_DECLARE_NON_COPYABLE (QuitSignalWatcher)
};
