#include "app/QuitSignalWatcher.h"

#if !JUCE_WINDOWS
#include <csignal>

namespace
{
volatile std::sig_atomic_t signalled = 0;

struct sigaction previousInterrupt, previousTerminate;

void onSignal (int)
{
    signalled = 1;
}

void install (int signalNumber, struct sigaction* previous)
{
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset (&action.sa_mask);
    // Taken once: a second Ctrl-C while the quit is under way ends the program at once.
    action.sa_flags = SA_RESETHAND;
    sigaction (signalNumber, &action, previous);
}
} // namespace
#endif

QuitSignalWatcher::QuitSignalWatcher (std::function<void()> onQuitRequest)
    : quitRequested (std::move (onQuitRequest))
{
#if !JUCE_WINDOWS
    signalled = 0;
    install (SIGINT, &previousInterrupt);
    install (SIGTERM, &previousTerminate);
    startTimer (50);
#endif
}

QuitSignalWatcher::~QuitSignalWatcher()
{
    stopTimer();
#if !JUCE_WINDOWS
    sigaction (SIGINT, &previousInterrupt, nullptr);
    sigaction (SIGTERM, &previousTerminate, nullptr);
#endif
}

void QuitSignalWatcher::timerCallback()
{
#if !JUCE_WINDOWS
    if (signalled == 0)
        return;
    signalled = 0;
    if (quitRequested)
        quitRequested();
#endif
}
