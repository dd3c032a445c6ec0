#pragma once

// The user's music folder, where the default reference recording is looked for outside Windows: the
// XDG_MUSIC_DIR environment variable first, as the XDG rules say, then the user-dirs file, then
// ~/Music. Any thread; reads the environment and the file each time.

#include <juce_core/juce_core.h>

class MusicFolder
{
public:
    static juce::File find();
};
