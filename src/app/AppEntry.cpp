// The standalone executable's entry: the framework's main function asks this factory for the
// application object and runs its message loop.

#include "app/TolvoStandaloneApp.h"

juce::JUCEApplicationBase* juce_CreateApplication();

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new TolvoStandaloneApp();
}
