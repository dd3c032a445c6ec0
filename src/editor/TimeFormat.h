#pragma once

// Clock texts of the reference transport row. Message thread; no state.

#include <juce_core/juce_core.h>

// Seconds as m:ss (whole seconds, truncated; minutes do not wrap into hours): 65.9 reads "1:05".
juce::String formatTime (double seconds);
