// The processor the holder creates inside the test programs: the instrument itself, opening the
// instrument's editor, or the framework's generic editor for the cases where the window must cope
// with an editor that is not its own. It stands in for the plug-in's entry point, which these
// programs do not link.

#include "TestPluginEntry.h"

#include "editor/TolvoEditor.h"

bool AppTestProcessor::openGenericEditor = false;

juce::AudioProcessorEditor* AppTestProcessor::createEditor()
{
    if (openGenericEditor)
        return new juce::GenericAudioProcessorEditor (*this);
    return new TolvoEditor (*this);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new AppTestProcessor();
}
