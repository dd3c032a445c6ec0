/*
 * Starts the desktop's opener for a file and reports the result through a callback. On Linux and
 * BSD each started child joins a list that a timer polls until it is empty; elsewhere the answer
 * comes before `open` returns.
 */
#include "app/DocumentOpener.h"

namespace
{
constexpr int pollMs = 100;
} // namespace

DocumentOpener::~DocumentOpener()
{
    stopTimer();
}

void DocumentOpener::open (const juce::File& target, Opened opened)
{
#if JUCE_LINUX || JUCE_BSD
    auto process = std::make_unique<juce::ChildProcess>();
    if (!process->start (juce::StringArray{"xdg-open", target.getFullPathName()}, 0))
    {
        if (opened)
            opened (false);
        return;
    }
    children.push_back ({std::move (process), std::move (opened), juce::Time::getMillisecondCounter()});
    startTimer (pollMs);
#else
    const bool started = target.startAsProcess();
    if (opened)
        opened (started);
#endif
}

void DocumentOpener::timerCallback()
{
    const auto now = juce::Time::getMillisecondCounter();
    for (auto child = children.begin(); child != children.end();)
    {
        // Asking whether it runs waits for it once it has ended.
        if (!child->process->isRunning())
        {
            if (child->opened)
                child->opened (child->process->getExitCode() == 0);
            child = children.erase (child);
            continue;
        }
        // After more than 3000 ms the callback is emptied and told true, but the child stays
        // listed, so its end is still waited for and not reported twice.
        if (child->opened && now - child->startedMs > (juce::uint32) answerWithinMs)
            std::exchange (child->opened, nullptr) (true);
        ++child;
    }
    if (children.empty())
        stopTimer();
}
