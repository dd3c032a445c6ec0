// The framework's timers, which the processor's parameter tree starts, need a message manager on the
// thread that starts them. The renderer runs with none of the framework's application classes, so
// this checks what the framework itself asserts, on a processor built the way the renderer builds it.

#include "MessageThreadScope.h"
#include "processor/TolvoProcessor.h"

#include <gtest/gtest.h>

TEST (MessageThreadScopeTest, TheProcessorStartsItsTimersOnAMessageThread)
{
    ASSERT_EQ (juce::MessageManager::getInstanceWithoutCreating(), nullptr);
    {
        const MessageThreadScope scope;
        TolvoProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        EXPECT_NE (juce::MessageManager::getInstanceWithoutCreating(), nullptr);
        EXPECT_TRUE (juce::MessageManager::existsAndIsCurrentThread());
    }
    EXPECT_EQ (juce::MessageManager::getInstanceWithoutCreating(), nullptr)
        << "torn down after the processor";
}
