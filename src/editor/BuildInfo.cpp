/*
 * Turns the build's version macro and the running executable's name into the texts and the flag
 * the editor shows. isDevBuild and getDisplayVersion fetch the live value and hand it to a sibling
 * that takes it as an argument, so each rule works on any input.
 */
#include "editor/BuildInfo.h"

#ifndef TOLVO_VERSION_STRING
#error "TOLVO_VERSION_STRING must name the project version"
#endif

bool isDevBuild()
{
    return isDevBuildExecutable (juce::File::getSpecialLocation (juce::File::currentExecutableFile));
}

bool isDevBuildExecutable (const juce::File& executable)
{
    return executable.getFileNameWithoutExtension().endsWithIgnoreCase ("_dev");
}

juce::String getProjectVersion()
{
    return TOLVO_VERSION_STRING;
}

juce::String getDisplayVersion()
{
    return displayVersion (getProjectVersion());
}

juce::String displayVersion (const juce::String& version)
{
    // One ".0" goes at most: "1.0.0" becomes "1.0", not "1".
    return version.endsWith (".0") ? version.dropLastCharacters (2) : version;
}

juce::String versionLine (juce::AudioProcessor::WrapperType wrapperType, bool devBuild)
{
    // The instrument also builds as an LV2 plug-in; it says so rather than claim to be the VST3.
    juce::String suffix = " VST3";
    // devBuild matters only for the standalone.
    if (wrapperType == juce::AudioProcessor::wrapperType_Standalone)
        suffix = devBuild ? " standalone dev" : " standalone";
    else if (wrapperType == juce::AudioProcessor::wrapperType_LV2)
        suffix = " LV2";

    return "version " + getDisplayVersion() + suffix;
}
