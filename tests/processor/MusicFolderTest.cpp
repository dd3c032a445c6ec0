// Where the default recording is looked for outside Windows: XDG_MUSIC_DIR from the environment
// first, then the user-dirs file, then ~/Music, each in a scratch home of the test's own.

#include "RecordingFixtures.h"
#include "TestFolder.h"
#include "processor/TolvoProcessor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#if !JUCE_WINDOWS
namespace
{
// Sets or clears an environment variable for the life of the object.
class ScopedVariable
{
public:
    // An empty value clears the variable. The old text is copied before the change, because setenv
    // and unsetenv may invalidate the pointer that getenv returned.
    ScopedVariable (const char* variableName, std::optional<std::string> value) : name (variableName)
    {
        if (const char* old = std::getenv (name))
            previous = old;
        if (value)
            setenv (name, value->c_str(), 1);
        else
            unsetenv (name);
    }
    // A variable that was not set before is removed again, not left as an empty string.
    ~ScopedVariable()
    {
        if (previous)
            setenv (name, previous->c_str(), 1);
        else
            unsetenv (name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object, as a string literal does.
    const char* name;
    std::optional<std::string> previous;
};
} // namespace

TEST (MusicFolder, EnvironmentThenUserDirsThenHomeMusic)
{
    const auto home = uniqueTemporaryPath ("tolvo-music-test");
    ASSERT_TRUE (home.createDirectory());
    // Set before the first lookup and held to the end of the test, so each lookup sees the scratch
    // home.
    const ScopedVariable homeVariable ("HOME", home.getFullPathName().toStdString());
    const auto fromEnvironment = home.getChildFile ("from-environment");
    const auto userDirs = home.getChildFile (".config/user-dirs.dirs");

    {
        SCOPED_TRACE ("neither");
        // This case has to come first: the user-dirs file is not written until after it.
        const ScopedVariable music ("XDG_MUSIC_DIR", std::nullopt);
        EXPECT_EQ (TolvoProcessor::defaultReferenceFile().getFullPathName(),
                   home.getChildFile ("Music/tolvo/tolvo.wav").getFullPathName());
    }

    ASSERT_TRUE (userDirs.getParentDirectory().createDirectory());
    // The file holds the text $HOME literally, so the lookup has to expand it to the scratch home.
    ASSERT_TRUE (userDirs.replaceWithText ("XDG_MUSIC_DIR=\"$HOME/from-user-dirs\"\n"));
    ASSERT_TRUE (home.getChildFile ("from-user-dirs").createDirectory());
    {
        SCOPED_TRACE ("user-dirs");
        const ScopedVariable music ("XDG_MUSIC_DIR", std::nullopt);
        EXPECT_EQ (TolvoProcessor::defaultReferenceFile().getFullPathName(),
                   home.getChildFile ("from-user-dirs/tolvo/tolvo.wav").getFullPathName());
    }
    {
        SCOPED_TRACE ("environment over user-dirs");
        // The user-dirs file is still in place, so this shows which source wins. The folder named
        // here does not exist yet at the first lookup.
        const ScopedVariable music ("XDG_MUSIC_DIR", fromEnvironment.getFullPathName().toStdString());
        EXPECT_EQ (TolvoProcessor::defaultReferenceFile().getFullPathName(),
                   fromEnvironment.getChildFile ("tolvo/tolvo.wav").getFullPathName());

        // and the instrument opens the recording it finds there
        const auto recording = fromEnvironment.getChildFile ("tolvo/tolvo.wav");
        ASSERT_TRUE (recording.getParentDirectory().createDirectory());
        ASSERT_TRUE (recordings::writeSine (recording, recordings::Format::wav, 48000.0, 1, 0.5, 440.0));
        // The recording must be on disk before this line: nothing here calls loadReference, so the
        // constructor itself has to open it. Its 24000 frames at 48 kHz give the loop end of 0.5
        // s.
        TolvoProcessor processor;
        EXPECT_EQ (processor.referenceName, "tolvo.wav");
        EXPECT_NEAR (processor.loopEnd.load(), 0.5, 1e-6);
    }
    home.deleteRecursively();
}
#endif
