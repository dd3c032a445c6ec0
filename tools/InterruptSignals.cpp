#include "InterruptSignals.h"

#include <atomic>
#include <csignal>

namespace
{
std::atomic<int> receivedSignal{0};
static_assert (std::atomic<int>::is_always_lock_free, "the signal handler may only touch a lock-free atomic");

extern "C" void noteSignal (int signal)
{
    int expected = 0;
    receivedSignal.compare_exchange_strong (expected, signal); // the first one decides the exit status
}

#if defined(_WIN32)
// Windows knows only the C library's handlers: Ctrl-C, a termination request and Ctrl-Break.
constexpr int handledSignals[] = {SIGINT, SIGTERM, SIGBREAK};
using Handler = void (*) (int);
Handler previous[std::size (handledSignals)];
} // namespace

InterruptSignals::InterruptSignals()
{
    for (size_t i = 0; i < std::size (handledSignals); ++i)
        previous[i] = std::signal (handledSignals[i], noteSignal);
}

InterruptSignals::~InterruptSignals()
{
    for (size_t i = 0; i < std::size (handledSignals); ++i)
        std::signal (handledSignals[i], previous[i]);
}
#else
constexpr int handledSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous[std::size (handledSignals)];
} // namespace

InterruptSignals::InterruptSignals()
{
    struct sigaction action
    {
    };
    action.sa_handler = noteSignal;
    sigemptyset (&action.sa_mask);
    for (size_t i = 0; i < std::size (handledSignals); ++i)
        sigaction (handledSignals[i], &action, &previous[i]);
}

InterruptSignals::~InterruptSignals()
{
    for (size_t i = 0; i < std::size (handledSignals); ++i)
        sigaction (handledSignals[i], &previous[i], nullptr);
}
#endif

int InterruptSignals::received()
{
    return receivedSignal.load();
}
