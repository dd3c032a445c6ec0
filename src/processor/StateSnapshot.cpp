/*
 * Passes two shared pointers between threads under one mutex, swapping new ones in and handing out
 * copies, so a reader's object outlives its replacement.
 */
#include "processor/StateSnapshot.h"

void StateSnapshot::publish (std::shared_ptr<const Published> next)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        current.swap (next);
    }
    // `next` now holds the previous state: it is freed here, outside the lock.
}

std::shared_ptr<const StateSnapshot::Published> StateSnapshot::latest() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return current;
}

void StateSnapshot::holdHostState (const void* data, size_t size)
{
    // Copies the bytes before locking; after the swap this holds the replaced block, let go on
    // return.
    std::shared_ptr<const juce::MemoryBlock> blob = std::make_shared<juce::MemoryBlock> (data, size);
    {
        const std::lock_guard<std::mutex> guard (lock);
        held.swap (blob);
    }
}

std::shared_ptr<const juce::MemoryBlock> StateSnapshot::heldHostState() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return held;
}

void StateSnapshot::releaseHostState (const std::shared_ptr<const juce::MemoryBlock>& applied)
{
    std::shared_ptr<const juce::MemoryBlock> released;
    {
        const std::lock_guard<std::mutex> guard (lock);
        // Compares pointers, not bytes: a later blob stays, even one with equal content.
        if (held == applied)
            released.swap (held);
    }
}
