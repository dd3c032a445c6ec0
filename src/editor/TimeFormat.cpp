#include "editor/TimeFormat.h"

juce::String formatTime (double seconds)
{
    const auto t = (juce::int64) seconds;
    return juce::String (t / 60) + ":" + juce::String (t % 60).paddedLeft ('0', 2);
}
