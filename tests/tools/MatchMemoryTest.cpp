// tolvo-match on a half-hour take, in a child process whose peak resident size is read when it ends:
// the take and the instrument's render wait on disk while they are analysed, so the peak stays far
// under what the two would fill in memory (about 350 MB each at 48 kHz). The take is three detached
// notes of a reed-like tone over and over, which the analysers work through quickly; a run takes
// about a minute, so the test is labelled "long" and left out of the default run.

#include "TestFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef TOLVO_MATCH_PATH
#error "TOLVO_MATCH_PATH must name the built tolvo-match"
#endif

namespace
{
constexpr double rate = 48000.0;
constexpr double takeMinutes = 30.0;
constexpr long peakLimitKilobytes = 400L * 1024;

// Three detached notes (odd harmonics strong, falling 6 dB an octave, 30 ms rise and fall) in a bar of
// 2.4 s, written bar after bar into a 16-bit file without ever holding more than one bar.
bool writeLongTake (const juce::File& file, double minutes)
{
    const struct
    {
        double hz, start, end;
    } notes[] = {{293.66, 0.2, 0.8}, {349.23, 1.0, 1.6}, {440.0, 1.8, 2.3}};
    constexpr double barSeconds = 2.4;
    std::vector<float> bar ((size_t) (barSeconds * rate), 0.0f);
    for (const auto& note : notes)
        for (auto i = (size_t) (note.start * rate); i < (size_t) (note.end * rate); ++i)
        {
            const double t = (double) i / rate - note.start;
            const double envelope = std::min ({1.0, t / 0.03, (note.end - note.start - t) / 0.03});
            double sum = 0.0;
            for (int h = 1; h <= 10; ++h)
                sum += (h % 2 == 1 ? 1.0 : 0.4) / h * std::sin (2.0 * juce::MathConstants<double>::pi * h * note.hz * t);
            bar[i] = (float) (0.15 * envelope * sum);
        }

    auto stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 16, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    const float* channels[] = {bar.data()};
    const auto bars = (int) std::ceil (minutes * 60.0 / barSeconds);
    for (int b = 0; b < bars; ++b)
        if (!writer->writeFromFloatArrays (channels, 1, (int) bar.size()))
            return false;
    return true;
}

struct ChildRun
{
    int exitCode = -1;
    long peakKilobytes = 0; // ru_maxrss: kilobytes on Linux
};

// Runs tolvo-match with its temporary files in `temporary`, and reads its peak resident size.
ChildRun runMatch (const std::vector<std::string>& arguments, const juce::File& temporary)
{
    std::vector<std::string> all{TOLVO_MATCH_PATH};
    all.insert (all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back (a.data());
    argv.push_back (nullptr);
    const auto temporaryPath = temporary.getFullPathName().toStdString();

    const pid_t pid = fork();
    if (pid == 0)
    {
        ::setenv ("TMPDIR", temporaryPath.c_str(), 1);
        execv (argv[0], argv.data());
        _exit (127);
    }
    ChildRun run;
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4 (pid, &status, 0, &usage) != pid)
        return run;
    run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -WTERMSIG (status);
    run.peakKilobytes = usage.ru_maxrss;
    return run;
}
} // namespace

TEST (MatchMemory, AHalfHourTakePeaksUnder400Megabytes)
{
    const auto folder = uniqueTemporaryPath ("tolvo-match-memory-test");
    ASSERT_TRUE (folder.createDirectory());
    const auto take = folder.getChildFile ("take.wav");
    const auto temporary = folder.getChildFile ("temporary");
    ASSERT_TRUE (temporary.createDirectory());
    ASSERT_TRUE (writeLongTake (take, takeMinutes));

    const auto report = folder.getChildFile ("report");
    const auto run = runMatch ({take.getFullPathName().toStdString(), "-o", report.getFullPathName().toStdString(),
                                "--quiet"},
                               temporary);
    std::cout << "[ measured ] tolvo-match on a " << takeMinutes << "-minute take at 48 kHz peaked at "
              << run.peakKilobytes / 1024 << " MB" << std::endl;
    EXPECT_EQ (run.exitCode, 0);
    EXPECT_TRUE (report.getChildFile ("report.json").existsAsFile());
    EXPECT_GT (report.getChildFile ("synth.wav").getSize(), (juce::int64) (takeMinutes * 60.0 * rate * 3 * 0.99))
        << "the whole render is written, 24 bits a sample";
    EXPECT_GT (run.peakKilobytes, 0);
    EXPECT_LT (run.peakKilobytes, peakLimitKilobytes);
    EXPECT_EQ (temporary.getNumberOfChildFiles (juce::File::findFiles), 0) << "no temporary file is left behind";
    folder.deleteRecursively();
}
