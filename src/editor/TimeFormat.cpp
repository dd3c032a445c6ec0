#include "editor/TimeFormat.h"

#include <algorithm>
#include <cmath>

juce::String formatTime (double seconds)
{
    const auto t = (juce::int64) seconds;
    return juce::String (t / 60) + ":" + juce::String (t % 60).paddedLeft ('0', 2);
}

juce::String formatTimeTenths (double seconds)
{
    // A hair added before truncating, so 2.3 s (22.999... tenths in binary) still reads 2.3.
    const auto tenths = (juce::int64) std::floor (std::max (0.0, seconds) * 10.0 + 1e-6);
    return formatTime ((double) (tenths / 10)) + "." + juce::String (tenths % 10);
}
