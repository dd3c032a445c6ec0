#pragma once

// Turns SIGINT (Ctrl-C in a terminal) and SIGTERM (a session ending, `kill`) into the application's
// own quit request, so the player's state is saved as when the window is closed. The handlers only
// raise a flag; a message-thread timer notices it. A second signal, once the first has been taken,
// ends the program as usual. Outside POSIX systems it does nothing.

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

    JUCE_DECLARE_NON_COPYABLE (QuitSignalWatcher)
};
