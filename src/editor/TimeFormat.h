#pragma once

// Clock texts of the reference transport row. Message thread; no state.

#include <juce_core/juce_core.h>

// Seconds as m:ss (whole seconds, truncated; minutes do not wrap into hours): 65.9 reads "1:05".
juce::String formatTime (double seconds);

// Seconds as m:ss.t, truncated to the tenth below: 65.97 reads "1:05.9". The transport row's clock, fine
// enough to place A and B by ear.
juce::String formatTimeTenths (double seconds);
