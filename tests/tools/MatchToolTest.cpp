// tolvo-match as a user runs it: the built executable on recordings written here, its refusals in one
// line with their exit statuses, and a report that is the same every time.

#include "SmfBytes.h"
#include "TestFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef TOLVO_MATCH_PATH
#error "TOLVO_MATCH_PATH must name the built tolvo-match"
#endif

namespace
{
constexpr double rate = 48000.0;

struct RunResult
{
    int exitCode;
    juce::String output; // standard output and error together
};

RunResult runMatch (const juce::StringArray& arguments)
{
    juce::StringArray command{TOLVO_MATCH_PATH};
    command.addArray (arguments);
    juce::ChildProcess process;
    if (!process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return {-1, "could not start"};
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (120000);
    return {(int) process.getExitCode(), output};
}

RunResult runShell (const juce::String& command)
{
    juce::ChildProcess process;
    if (!process.start (juce::StringArray{"/bin/bash", "-c", command},
                        juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return {-1, "could not start"};
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (120000);
    return {(int) process.getExitCode(), output};
}

// tolvo-match started in the background, so that a signal can reach it mid-run.
int interruptedRun (const std::vector<std::string>& arguments, int signalNumber,
                    std::chrono::milliseconds after)
{
    std::vector<std::string> all{TOLVO_MATCH_PATH};
    all.insert (all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back (a.data());
    argv.push_back (nullptr);
    const pid_t pid = fork();
    if (pid == 0)
    {
        execv (argv[0], argv.data());
        _exit (127);
    }
    std::this_thread::sleep_for (after);
    kill (pid, signalNumber);
    int status = 0;
    waitpid (pid, &status, 0);
    return WIFEXITED (status) ? WEXITSTATUS (status) : -WTERMSIG (status);
}

// Three detached notes of a reed-like tone (odd harmonics strong, falling 6 dB an octave) with a
// 30 ms rise and fall each, 2.4 s in all.
void writeTake (const juce::File& file, int repeats = 1)
{
    const struct
    {
        double hz, start, end;
    } notes[] = {{293.66, 0.2, 0.8}, {349.23, 1.0, 1.6}, {440.0, 1.8, 2.3}};
    constexpr double length = 2.4;
    std::vector<float> samples ((size_t) (length * rate * repeats), 0.0f);
    for (int repeat = 0; repeat < repeats; ++repeat)
        for (const auto& note : notes)
            for (auto i = (size_t) (note.start * rate); i < (size_t) (note.end * rate); ++i)
            {
                const double t = (double) i / rate - note.start;
                const auto at = i + (size_t) (repeat * length * rate);
                const double envelope = std::min ({1.0, t / 0.03, (note.end - note.start - t) / 0.03});
                double sum = 0.0;
                for (int h = 1; h <= 10; ++h)
                    sum += (h % 2 == 1 ? 1.0 : 0.4) / h *
                           std::sin (2.0 * juce::MathConstants<double>::pi * h * note.hz * t);
                samples[at] = (float) (0.15 * envelope * sum);
            }
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 16, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();
    const float* channels[] = {samples.data()};
    ASSERT_TRUE (writer->writeFromFloatArrays (channels, 1, (int) samples.size()));
}

class MatchToolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = uniqueTemporaryPath ("tolvo-match-tool-test");
        ASSERT_TRUE (folder.createDirectory());
        take = folder.getChildFile ("take.wav");
        writeTake (take);
    }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File folder, take;
};
} // namespace

TEST_F (MatchToolTest, RefusesInOneLineAndWritesNothing)
{
    const auto file = folder.getChildFile ("file");
    ASSERT_TRUE (file.replaceWithText ("x"));
    const auto silence = folder.getChildFile ("silence.wav");
    {
        auto stream = std::make_unique<juce::FileOutputStream> (silence);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), rate, 1, 16, {}, 0));
        stream.release();
        juce::AudioBuffer<float> zeros (1, (int) rate);
        zeros.clear();
        writer->writeFromAudioSampleBuffer (zeros, 0, zeros.getNumSamples());
    }
    const auto out = folder.getChildFile ("out").getFullPathName();
    // A performance of keyswitches alone: "Short" and "Off" chosen, no note played.
    const auto keyswitches = folder.getChildFile ("keyswitches.mid");
    {
        auto events = smf::event (0, {0x90, 26, 100});
        smf::append (events, smf::event (10, {0x80, 26, 0}));
        smf::append (events, smf::event (0, {0x90, 29, 100}));
        smf::append (events, smf::event (10, {0x80, 29, 0}));
        smf::append (events, smf::endOfTrack());
        const auto bytes = smf::file (smf::header (0, 1, 96), {smf::track (events)});
        ASSERT_TRUE (keyswitches.replaceWithData (bytes.data(), bytes.size()));
    }

    const struct
    {
        const char* what;
        juce::StringArray arguments;
        int exitCode;
        const char* reasonContains;
    } cases[] = {
        {"no recording", {"-o", out}, 2, "expected RECORDING"},
        {"no folder", {take.getFullPathName()}, 2, "-o FOLDER"},
        {"two recordings", {take.getFullPathName(), take.getFullPathName(), "-o", out}, 2, "too many"},
        {"span backwards",
         {take.getFullPathName(), "-o", out, "--from", "2", "--to", "1"},
         2,
         "after --from"},
        {"span not a number", {take.getFullPathName(), "-o", out, "--from", "1s"}, 2, "--from"},
        {"missing recording",
         {folder.getChildFile ("none.wav").getFullPathName(), "-o", out},
         1,
         "'none.wav': no such file"},
        {"a folder as the recording", {folder.getFullPathName(), "-o", out}, 1, "folder"},
        {"start past the end",
         {take.getFullPathName(), "-o", out, "--from", "10"},
         1,
         "'take.wav': the start 10.000 s lies outside the recording"},
        {"folder under a file",
         {take.getFullPathName(), "-o", file.getChildFile ("out").getFullPathName()},
         1,
         "no such folder"},
        {"over the length limit", {take.getFullPathName(), "-o", out, "--max-length", "1"}, 1, "limit"},
        {"silence", {silence.getFullPathName(), "-o", out}, 1, "silence.wav"},
        {"performance missing", {take.getFullPathName(), "-o", out, "--midi", "none.mid"}, 1, "none.mid"},
        {"state not a state",
         {take.getFullPathName(), "-o", out, "--state", file.getFullPathName()},
         1,
         "not a saved state"},
        {"fit with a performance", {take.getFullPathName(), "-o", out, "--fit", "--midi", "p.mid"}, 2, "--midi"},
        {"fit on silence", {silence.getFullPathName(), "-o", out, "--fit"}, 1, "cannot be fitted"},
        {"nothing held out", {take.getFullPathName(), "-o", out, "--fit", "--hold-out", "0"}, 2, "--hold-out"},
        {"too much held out", {take.getFullPathName(), "-o", out, "--fit", "--hold-out", "0.95"}, 2, "at most 0.9"},
        {"held out without a fit", {take.getFullPathName(), "-o", out, "--hold-out", "0.3"}, 2, "needs --fit"},
        {"scored without a fit", {take.getFullPathName(), "-o", out, "--score", take.getFullPathName()}, 2, "needs --fit"},
        {"the register without a fit", {take.getFullPathName(), "-o", out, "--follow-register"}, 2, "needs --fit"},
        {"held out and scored",
         {take.getFullPathName(), "-o", out, "--fit", "--hold-out", "0.3", "--score", take.getFullPathName()},
         2,
         "choose one"},
        {"scored on what the player refuses",
         {take.getFullPathName(), "-o", out, "--fit", "--score", file.getFullPathName()},
         1,
         "file"},
        {"scored on a missing recording",
         {take.getFullPathName(), "-o", out, "--fit", "--score", folder.getChildFile ("none.wav").getFullPathName()},
         1,
         "none.wav"},
        {"scored on silence", {take.getFullPathName(), "-o", out, "--fit", "--score", silence.getFullPathName()}, 1, "silence.wav"},
        // The take's notes sound from 0.2 s to 2.3 s: the last twentieth of that starts after every note.
        {"held-out part with no notes", {take.getFullPathName(), "-o", out, "--fit", "--hold-out", "0.05"}, 1, "no notes"},
        {"two folders", {take.getFullPathName(), "-o", out, "-o", out + "2"}, 2, "given twice"},
        {"an instrument that is none", {take.getFullPathName(), "-o", out, "--instrument", "Kazoo"}, 1,
         "there is no instrument called \"Kazoo\": the instruments are \"Default\""},
        {"an instrument and a fit", {take.getFullPathName(), "-o", out, "--fit", "--instrument", "Default"}, 2,
         "not both"},
        {"keyswitches only", {take.getFullPathName(), "-o", out, "--midi", keyswitches.getFullPathName()}, 1,
         "keyswitches.mid' holds only keyswitches"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto result = runMatch (c.arguments);
        EXPECT_EQ (result.exitCode, c.exitCode) << result.output;
        EXPECT_TRUE (result.output.startsWith ("tolvo-match: ")) << result.output;
        EXPECT_TRUE (result.output.contains (c.reasonContains)) << result.output;
        EXPECT_EQ (result.output.trimEnd().indexOfChar ('\n'), -1) << result.output;
        EXPECT_FALSE (juce::File (out).exists());
    }
    EXPECT_EQ (runMatch ({"--help"}).exitCode, 0);
}

TEST_F (MatchToolTest, WritesTheSameReportEveryTime)
{
    const auto out = folder.getChildFile ("out");
    const auto first = runMatch ({take.getFullPathName(), "-o", out.getFullPathName()});
    ASSERT_EQ (first.exitCode, 0) << first.output;
    EXPECT_TRUE (first.output.contains ("3 notes heard")) << first.output;
    EXPECT_TRUE (first.output.contains ("report.html")) << first.output;

    juce::StringArray names;
    for (const auto& entry : out.findChildFiles (juce::File::findFilesAndDirectories, false))
        names.add (entry.getFileName());
    names.sort (false);
    EXPECT_EQ (names.joinIntoString (" "), "performance.mid report.html report.json synth.wav");

    const auto json = out.getChildFile ("report.json").loadFileAsString();
    const auto second = runMatch ({take.getFullPathName(), "-o", out.getFullPathName(), "--quiet"});
    ASSERT_EQ (second.exitCode, 0) << second.output;
    EXPECT_EQ (second.output, "");
    EXPECT_EQ (out.getChildFile ("report.json").loadFileAsString(), json);

    // The written performance played back instead of a new transcription gives the same notes.
    const auto copy = folder.getChildFile ("performance.mid");
    ASSERT_TRUE (out.getChildFile ("performance.mid").copyFileTo (copy));
    const auto played = runMatch (
        {take.getFullPathName(), "-o", out.getFullPathName(), "--midi", copy.getFullPathName(), "--quiet"});
    ASSERT_EQ (played.exitCode, 0) << played.output;
    const auto report = juce::JSON::parse (out.getChildFile ("report.json"));
    EXPECT_EQ (report["synth"]["performance"].toString(), "midi");
    EXPECT_EQ ((int) report["take"]["pairedNotes"], 3);
}

TEST_F (MatchToolTest, AnInterruptLeavesTheFolderAsItWas)
{
    // Ten minutes of take: a match of it takes far longer than the moment before the signal.
    const auto longTake = folder.getChildFile ("long.wav");
    writeTake (longTake, 250);
    const auto out = folder.getChildFile ("out");
    ASSERT_TRUE (out.createDirectory());
    const auto previous = out.getChildFile ("report.json");
    for (const int signalNumber : {SIGINT, SIGTERM})
    {
        SCOPED_TRACE (signalNumber);
        ASSERT_TRUE (previous.replaceWithText ("the previous, good report"));
        const auto status = interruptedRun (
            {longTake.getFullPathName().toStdString(), "-o", out.getFullPathName().toStdString(), "--quiet"},
            signalNumber, std::chrono::milliseconds (1500));
        EXPECT_EQ (status, 128 + signalNumber);
        EXPECT_EQ (previous.loadFileAsString(), "the previous, good report");
        EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    }
}

// A long take waits in a temporary file while it is analysed; however the run ends, even killed
// outright, that file is gone.
TEST_F (MatchToolTest, NoTemporaryFileOutlivesTheRun)
{
    const auto longTake = folder.getChildFile ("long.wav");
    writeTake (longTake, 250); // ten minutes: kept on disk, and far from done when the signal comes
    const auto temporary = folder.getChildFile ("temporary");
    ASSERT_TRUE (temporary.createDirectory());
    const auto previousTemporary = juce::SystemStats::getEnvironmentVariable ("TMPDIR", {});
    ::setenv ("TMPDIR", temporary.getFullPathName().toRawUTF8(), 1);
    for (const int signalNumber : {SIGINT, SIGKILL})
    {
        SCOPED_TRACE (signalNumber);
        const auto out = folder.getChildFile ("out-" + juce::String (signalNumber));
        interruptedRun ({longTake.getFullPathName().toStdString(), "-o", out.getFullPathName().toStdString(), "--quiet"},
                        signalNumber, std::chrono::milliseconds (2500));
        EXPECT_EQ (temporary.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }
    if (previousTemporary.isEmpty())
        ::unsetenv ("TMPDIR");
    else
        ::setenv ("TMPDIR", previousTemporary.toRawUTF8(), 1);
}

// A disk that fills during the write (the file-size limit stands in for it): the report and the
// profile from before stay byte for byte, the reason is said, and the exit is not 0.
TEST_F (MatchToolTest, AFullDiskLeavesTheEarlierReportAndProfile)
{
    const auto out = folder.getChildFile ("out");
    ASSERT_TRUE (out.createDirectory());
    const juce::String names[] = {"report.html", "report.json", "performance.mid", "synth.wav", "profile.tolvoprofile"};
    for (const auto& name : names)
        ASSERT_TRUE (out.getChildFile (name).replaceWithText ("earlier " + name));

    // bash counts the limit in kilobytes; SIGXFSZ ignored there stays ignored in the tool.
    const auto command = "trap '' XFSZ; ulimit -f 64; exec '" + juce::String (TOLVO_MATCH_PATH) + "' '" +
                         take.getFullPathName() + "' -o '" + out.getFullPathName() + "' --fit --quiet";
    const auto run = runShell (command);
    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.output.startsWith ("tolvo-match: cannot write")) << run.output;
    EXPECT_TRUE (run.output.contains ("keeps what it held before")) << run.output;
    for (const auto& name : names)
        EXPECT_EQ (out.getChildFile (name).loadFileAsString(), "earlier " + name) << name;
    EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFilesAndDirectories), (int) std::size (names));
}

// Asked to follow the register, the fit writes a profile of the second version, with its pitch anchors,
// unless it kept the instrument as it was (and then says why).
TEST_F (MatchToolTest, AFitThatFollowsTheRegisterWritesItsAnchors)
{
    const auto out = folder.getChildFile ("out");
    const auto run = runMatch ({take.getFullPathName(), "-o", out.getFullPathName(), "--fit", "--follow-register"});
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto report = juce::JSON::parse (out.getChildFile ("report.json"));
    const auto profile = out.getChildFile ("profile.tolvoprofile").loadFileAsString();
    if (report["fit"]["keptAsItWas"].toString().isEmpty())
        EXPECT_TRUE (profile.contains ("<ANCHOR ")) << profile;
    else
        EXPECT_FALSE (profile.contains ("<ANCHOR ")) << profile;
}

TEST_F (MatchToolTest, FitWritesAProfileAndTheFiguresBeforeAndAfter)
{
    const auto out = folder.getChildFile ("out");
    const auto run = runMatch ({take.getFullPathName(), "-o", out.getFullPathName(), "--fit"});
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("fitted (in-sample):")) << run.output;
    EXPECT_TRUE (out.getChildFile ("profile.tolvoprofile").existsAsFile());

    const auto report = juce::JSON::parse (out.getChildFile ("report.json"));
    const auto& fit = report["fit"];
    ASSERT_TRUE (fit.isObject());
    EXPECT_EQ (fit["profile"].toString(), "profile.tolvoprofile");
    // The fit keeps only what lowers the distance, and the match is played with what it kept.
    EXPECT_LE ((double) fit["after"]["fitObjective"], (double) fit["before"]["fitObjective"]);
    EXPECT_LE ((double) fit["after"]["toneDistanceDb"], (double) fit["before"]["toneDistanceDb"]);
    EXPECT_NEAR ((double) report["take"]["relativeSpectralError"], (double) fit["after"]["relativeSpectralError"],
                 0.05 * (double) fit["after"]["relativeSpectralError"] + 1e-3);
    EXPECT_FALSE (fit.hasProperty ("heldOut"));
}

// Held out by share or by a second recording: the figures on notes the fit did not hear sit beside the
// in-sample ones in the summary and the report, with the notes heard and played on each part.
TEST_F (MatchToolTest, FitScoresItselfOnWhatItHeldOut)
{
    const auto longer = folder.getChildFile ("longer.wav");
    writeTake (longer, 2);
    const struct
    {
        const char* what;
        std::vector<juce::String> scoring;
        const char* source;
        int heldOutNotes;
    } cases[] = {{"the take's last half", {"--hold-out", "0.5"}, "the last 50 % of the take", 3},
                 {"a second recording", {"--score", take.getFullPathName()}, "take.wav", 3}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto out = folder.getChildFile ("out");
        juce::StringArray arguments{longer.getFullPathName(), "-o", out.getFullPathName(), "--fit"};
        for (const auto& argument : c.scoring)
            arguments.add (argument);
        const auto run = runMatch (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_TRUE (run.output.contains ("fitted (in-sample):")) << run.output;
        EXPECT_TRUE (run.output.contains (juce::String ("held out (") + c.source + "):")) << run.output;
        const auto report = juce::JSON::parse (out.getChildFile ("report.json"));
        const auto& heldOut = report["fit"]["heldOut"];
        ASSERT_TRUE (heldOut.isObject()) << run.output;
        EXPECT_EQ (report["fit"]["heldOutSource"].toString(), c.source);
        EXPECT_EQ ((int) heldOut["before"]["recordingNotes"], c.heldOutNotes);
        EXPECT_EQ ((int) heldOut["after"]["recordingNotes"], c.heldOutNotes);
        EXPECT_EQ ((int) report["fit"]["before"]["recordingNotes"], c.scoring[0] == "--hold-out" ? 3 : 6);
        EXPECT_TRUE (heldOut["after"].hasProperty ("pitch95Cents"));
        EXPECT_TRUE (heldOut["after"].hasProperty ("synthNotes"));
        out.deleteRecursively();
    }
}
