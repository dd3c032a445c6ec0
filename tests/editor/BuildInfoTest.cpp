// Texts the player reads (the version line, the transport clock) and the development-build switch.

#include "editor/BuildInfo.h"
#include "editor/TimeFormat.h"

#include <gtest/gtest.h>

TEST (FormatTime, WholeSecondsAsMinutesAndTwoDigitSeconds)
{
    // The fraction of a second is cut off, never rounded up: 59.999 stays at 0:59 instead of
    // jumping to 1:00 early.
    const std::pair<double, const char*> cases[] = {
        {0.0, "0:00"},  {0.99, "0:00"}, {9.5, "0:09"},     {59.999, "0:59"},
        {60.0, "1:00"}, {65.9, "1:05"}, {3725.0, "62:05"}, // minutes never wrap into hours
    };
    // A failed expectation doesn't end the loop, so the seconds are added to the message to tell
    // which case failed.
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ (formatTime (seconds), text) << seconds << " s";
}

TEST (FormatTime, TenthsForTheTransportClock)
{
    // Tenths are cut off too, so 65.97 reads 1:05.9 and not 1:06.0. A negative time reads as zero.
    const std::pair<double, const char*> cases[] = {
        {0.0, "0:00.0"}, {0.09, "0:00.0"},  {2.3, "0:02.3"},       {9.99, "0:09.9"},
        {65.97, "1:05.9"}, {-1.0, "0:00.0"}, {3725.05, "62:05.0"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ (formatTimeTenths (seconds), text) << seconds << " s";
}

TEST (DevBuild, IsAnExecutableWhoseNameEndsWithDevInAnyCase)
{
    // The underscore is required, and only the end of the file name counts, with .exe set aside: a
    // folder ending in _dev doesn't make a development build.
    const std::pair<const char*, bool> cases[] = {
        {"/opt/tolvo/Tolvo_dev", true},      {"/opt/tolvo/tolvo_DEV", true},
        {"/opt/tolvo/Tolvo_Dev.exe", true},  {"/opt/tolvo/Tolvo", false},
        {"/opt/tolvo/Tolvo.exe", false},     {"/opt/tolvo/Tolvodev", false},
        {"/opt/tolvo/Tolvo_dev_old", false}, {"/opt/tolvo_dev/Tolvo", false},
    };
    for (const auto& [path, dev] : cases)
        EXPECT_EQ (isDevBuildExecutable (juce::File (path)), dev) << path;

    // This test program is itself named like a development build.
    EXPECT_TRUE (isDevBuild());
}

TEST (Version, DropsOneTrailingZeroAndNamesTheWrapper)
{
    // Held as a juce::String so that + can join it to the literals below.
    const juce::String shown = TOLVO_SHOWN_VERSION;
    EXPECT_EQ (getDisplayVersion(), shown);
    EXPECT_EQ (displayVersion ("0.5.1"), "0.5.1");
    // Only one .0 goes, leaving 1.0 rather than 1.
    EXPECT_EQ (displayVersion ("1.0.0"), "1.0");
    EXPECT_EQ (displayVersion ("0.5"), "0.5");

    using W = juce::AudioProcessor;
    EXPECT_EQ (versionLine (W::wrapperType_Standalone, true), "version " + shown + " standalone dev");
    EXPECT_EQ (versionLine (W::wrapperType_Standalone, false), "version " + shown + " standalone");
    // The development flag changes the standalone line only; the VST3 text is the same either way.
    EXPECT_EQ (versionLine (W::wrapperType_VST3, true), "version " + shown + " VST3");
    EXPECT_EQ (versionLine (W::wrapperType_VST3, false), "version " + shown + " VST3");
    EXPECT_EQ (versionLine (W::wrapperType_LV2, false), "version " + shown + " LV2");
}
