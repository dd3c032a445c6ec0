/*
 * Makes the constructing thread the message thread; on destruction, shutdown objects go before the
 * manager.
 */
#include "MessageThreadScope.h"

#include <juce_events/juce_events.h>

MessageThreadScope::MessageThreadScope()
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
}

MessageThreadScope::~MessageThreadScope()
{
    juce::DeletedAtShutdown::deleteAll();
    juce::MessageManager::deleteInstance();
}
