#include "app/QuitSignalWatcher.h"

#if !JUCE_WINDOWS
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{
volatile std::sig_atomic_t signalled = 0;

// The write end of the pipe the message loop watches on Linux; -1 where a timer polls instead.
volatile int wakeFd = -1;

struct sigaction previousInterrupt, previousTerminate;

void onSignal (int)
{
    signalled = 1;
    // write is safe in a signal handler; the byte only wakes the message loop, its value means nothing.
    if (wakeFd >= 0)
    {
        const char byte = 1;
        [[maybe_unused]] const auto written = write (wakeFd, &byte, 1);
    }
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
#if JUCE_LINUX || JUCE_BSD
    // The message loop sleeps on the pipe like on the display's connection: an idle program is not
    // woken twenty times a second to look at a flag.
    if (pipe (pipeFds) == 0)
    {
        for (const int fd : pipeFds)
            fcntl (fd, F_SETFL, fcntl (fd, F_GETFL) | O_NONBLOCK);
        wakeFd = pipeFds[1];
        juce::LinuxEventLoop::registerFdCallback (pipeFds[0],
                                                  [this] (int fd)
                                                  {
                                                      char drained[16];
                                                      while (read (fd, drained, sizeof (drained)) > 0)
                                                      {
                                                      }
                                                      timerCallback();
                                                  });
    }
#endif
    install (SIGINT, &previousInterrupt);
    install (SIGTERM, &previousTerminate);
    if (wakeFd < 0)
        startTimer (50);
#endif
}

QuitSignalWatcher::~QuitSignalWatcher()
{
    stopTimer();
#if !JUCE_WINDOWS
    sigaction (SIGINT, &previousInterrupt, nullptr);
    sigaction (SIGTERM, &previousTerminate, nullptr);
#if JUCE_LINUX || JUCE_BSD
    if (pipeFds[0] >= 0)
    {
        wakeFd = -1;
        juce::LinuxEventLoop::unregisterFdCallback (pipeFds[0]);
        close (pipeFds[0]);
        close (pipeFds[1]);
    }
#endif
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
