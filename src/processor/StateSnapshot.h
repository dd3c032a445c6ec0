#pragma once

// What a host's own thread may read of the instrument's state while the message thread changes it:
// the message thread publishes an immutable copy of everything that is not an atomic (the parameter
// tree with its properties, the tone profile, which recording is loaded, the tuning) each time it changes, and a
// blob a host hands in from its own thread waits here until the message thread applies it. A short
// lock guards only the swap of the pointers: the message and host threads take it, the audio thread
// never does, and nothing is built or freed while it is held.

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>
#include <optional>

class StateSnapshot
{
public:
    struct Published
    {
        std::unique_ptr<const juce::XmlElement> tree;    // the parameters' tree, values and properties
        std::unique_ptr<const juce::XmlElement> profile; // the PROFILE element, or none
        bool hasReference = false;
        juce::String referencePath;
        juce::String tuningScale, tuningKeyboardMap; // the tuning's texts as the session keeps them
    };

    // Message thread.
    void publish (std::shared_ptr<const Published> next);
    // Any thread: the latest published state, never changed once published; null before the first.
    std::shared_ptr<const Published> latest() const;

    // A host's thread: a blob (already checked) for the message thread to apply; a later one replaces it.
    void holdHostState (const void* data, size_t size);
    // Any thread: the blob waiting, if any. It stays the state a host's thread reads while the message
    // thread applies it, and is let go once applied and published, unless a later blob replaced it.
    std::shared_ptr<const juce::MemoryBlock> heldHostState() const;
    void releaseHostState (const std::shared_ptr<const juce::MemoryBlock>& applied);

private:
    mutable std::mutex lock;
    std::shared_ptr<const Published> current;
    std::shared_ptr<const juce::MemoryBlock> held;
};
