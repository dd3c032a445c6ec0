#pragma once

// Which build is running and how it names itself: the development build (an executable whose name
// ends with "_dev") shows the reference transport row. Message thread; no state.

#include <juce_audio_processors/juce_audio_processors.h>

// True when the running executable's name, without extension, ends with "_dev" in any case.
bool isDevBuild();

// The same rule for any executable file.
bool isDevBuildExecutable (const juce::File& executable);

// The instrument's full version, "0.5.0", as the build's project version gives it.
juce::String getProjectVersion();

// The instrument's version as shown to the player: "0.5.0" reads "0.5".
juce::String getDisplayVersion();

// A version text with one trailing ".0" dropped; any other text unchanged.
juce::String displayVersion (const juce::String& version);

// The header's version line: "version 0.5 standalone dev", "... standalone", "... LV2" or "... VST3".
juce::String versionLine (juce::AudioProcessor::WrapperType wrapperType, bool devBuild);
