#pragma once

// The instrument as the test programs' holders create it (see TestPluginEntry.cpp).

#include "processor/TolvoProcessor.h"

struct AppTestProcessor : TolvoProcessor
{
    // True: the next processor opens the framework's generic editor instead of the instrument's.
    static bool openGenericEditor;

    juce::AudioProcessorEditor* createEditor() override;
};
