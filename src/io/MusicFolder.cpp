#include "io/MusicFolder.h"

juce::File MusicFolder::find()
{
    // The variable holds a path; a relative one means nothing to the rules, so it is passed over.
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("XDG_MUSIC_DIR", {});
    if (juce::File::isAbsolutePath (fromEnvironment))
        return juce::File (fromEnvironment);

    // The framework reads ~/.config/user-dirs.dirs and falls back to ~/Music.
    return juce::File::getSpecialLocation (juce::File::userMusicDirectory);
}
