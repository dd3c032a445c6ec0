// The plug-in wrappers and the standalone holder create the instrument through this entry point.

#include "processor/TolvoProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TolvoProcessor();
}
