// Recording what the instrument plays: the file is a WAV holding exactly the instrument's output
// (after the master level), notes at their pitches, the reference only when asked for, and a write
// that fails part-way (the file size limit standing in for a full disk) ends the recording with a
// reason and leaves a WAV that plays what was written.

#include "PitchEstimate.h"
#include "RecordingFixtures.h"
#include "TestFolder.h"
#include "io/RecordingHeaderCheck.h"
#include "processor/TolvoProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <thread>

#if !JUCE_WINDOWS
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

std::unique_ptr<juce::AudioFormatReader> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (file.createInputStream().release(), true));
}

class OutputRecorderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = uniqueTemporaryPath ("tolvo-take");
        ASSERT_TRUE (folder.createDirectory());
        processor.setRateAndBufferSizeDetails (rate, block);
        processor.prepareToPlay (rate, block);
    }
    void TearDown() override { folder.deleteRecursively(); }

    // Plays `blocks` blocks, the MIDI at the start of the first, and keeps what the output held.
    void play (int blocks, juce::MidiBuffer midi = {})
    {
        juce::AudioBuffer<float> audio (2, block);
        for (int b = 0; b < blocks; ++b)
        {
            audio.clear();
            processor.processBlock (audio, midi);
            midi.clear();
            output.addFrom (0, playedSamples, audio, 0, 0, block);
            output.addFrom (1, playedSamples, audio, 1, 0, block);
            playedSamples += block;
        }
    }

    juce::File folder;
    TolvoProcessor processor;
    juce::AudioBuffer<float> output{2, (int) (10 * rate)};
    int playedSamples = 0;
};
} // namespace

// Two notes in turn: the take holds the instrument's output sample for sample (to 24 bits), A4 at
// 446 Hz and then E5 a fifth above, each measured from the take once its attack has settled.
TEST_F (OutputRecorderTest, TheTakeIsWhatTheInstrumentPlayed)
{
    output.clear();
    const auto take = folder.getChildFile ("take.wav");
    juce::String problem;
    ASSERT_TRUE (processor.startRecording (take, problem)) << problem;

    // A4 for 0.9 s, a rest, then E5 from 1.0 s to 2.4 s.
    juce::MidiBuffer first, release, second;
    first.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), 0);
    play (84, first);
    release.addEvent (juce::MidiMessage::noteOff (1, 69), 0);
    play (10, release);
    second.addEvent (juce::MidiMessage::noteOn (1, 76, (juce::uint8) 100), 0);
    play (131, second);
    processor.outputRecorder.stop();

    const auto reader = readWav (take);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->sampleRate, rate);
    ASSERT_EQ (reader->lengthInSamples, (juce::int64) playedSamples);
    juce::AudioBuffer<float> recorded (2, playedSamples);
    ASSERT_TRUE (reader->read (&recorded, 0, playedSamples, 0, true, true));

    float largest = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < playedSamples; ++i)
            largest = std::max (largest, std::abs (recorded.getSample (ch, i) - output.getSample (ch, i)));
    EXPECT_LT (largest, 2.0f / 8388608.0f);

    const auto* left = recorded.getReadPointer (0);
    EXPECT_NEAR (autocorrelationPitch (left + (int) (0.4 * rate), (int) (0.4 * rate), rate), 446.0, 446.0 * 0.01);
    const double e5 = 446.0 * std::pow (2.0, 7.0 / 12.0);
    EXPECT_NEAR (autocorrelationPitch (left + (int) (1.8 * rate), (int) (0.5 * rate), rate), e5, e5 * 0.01);
}

// A reference playing beside the instrument stays out of the take unless the player asks for it.
TEST_F (OutputRecorderTest, TheReferenceGoesInOnlyWhenAskedFor)
{
    const auto recording = folder.getChildFile ("reference.wav");
    ASSERT_TRUE (recordings::writeSine (recording, recordings::Format::wav, rate, 1, 2.0, 1000.0));
    processor.setNonRealtime (true);
    ASSERT_TRUE (processor.loadReference (recording));
    processor.prepareToPlay (rate, block);

    for (const bool withReference : {false, true})
    {
        SCOPED_TRACE (withReference ? "with the reference" : "without it");
        processor.recordReference = withReference;
        processor.transport.setPosition (0.0);
        processor.referencePlayer.play();
        const auto take = folder.getChildFile (withReference ? "with.wav" : "without.wav");
        juce::String problem;
        ASSERT_TRUE (processor.startRecording (take, problem)) << problem;
        output.clear();
        playedSamples = 0;
        play (40);
        processor.outputRecorder.stop();

        const auto reader = readWav (take);
        ASSERT_NE (reader, nullptr);
        juce::AudioBuffer<float> recorded (2, playedSamples);
        ASSERT_TRUE (reader->read (&recorded, 0, playedSamples, 0, true, true));
        const float outputLevel = output.getRMSLevel (0, block * 20, block * 20);
        const float takeLevel = recorded.getRMSLevel (0, block * 20, block * 20);
        EXPECT_GT (outputLevel, 0.05f) << "the reference sounds in the output";
        if (withReference)
            EXPECT_NEAR (takeLevel, outputLevel, outputLevel * 0.01f);
        else
            EXPECT_LT (takeLevel, 1e-6f);
    }
}

// A file that cannot be made is said at the start; nothing is recorded.
TEST_F (OutputRecorderTest, AnUnwritableFolderIsSaidAtTheStart)
{
    juce::String problem;
    EXPECT_FALSE (processor.startRecording (folder.getChildFile ("no/such/folder/take.wav"), problem));
    EXPECT_FALSE (problem.isEmpty());
    EXPECT_FALSE (processor.outputRecorder.isRecording());
}

#if !JUCE_WINDOWS
// The disk fills up part-way (a file size limit of 256 KiB, with the signal it raises ignored, makes
// every write past it fail as a full disk does): the recording ends by itself with a reason, and the
// file is a WAV whose samples are the first ones played.
TEST_F (OutputRecorderTest, AFullDiskEndsTheRecordingAndKeepsAPlayableFile)
{
    output.clear();
    const auto take = folder.getChildFile ("full.wav");
    juce::String problem;
    ASSERT_TRUE (processor.startRecording (take, problem)) << problem;

    rlimit previous{};
    ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &previous), 0);
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    limited.rlim_cur = 256 * 1024;
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &limited), 0);

    juce::MidiBuffer note;
    note.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), 0);
    play (1, note);
    // Two seconds of 24-bit stereo need 576 KiB; the writer runs out well before.
    for (int b = 0; b < 187 && processor.outputRecorder.isRecording(); ++b)
    {
        play (1);
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
    while (processor.outputRecorder.isRecording() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    const bool stoppedByItself = !processor.outputRecorder.isRecording();
    const auto reason = processor.outputRecorder.takeProblem();
    processor.outputRecorder.stop();
    setrlimit (RLIMIT_FSIZE, &previous);
    std::signal (SIGXFSZ, previousHandler);

    EXPECT_TRUE (stoppedByItself);
    EXPECT_TRUE (reason.contains ("could not be written")) << reason;
    EXPECT_LE (take.getSize(), 256 * 1024);

    // The file ends exactly where its RIFF chunk says, and the player's own door opens it.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (take.loadFileAsData (bytes));
    ASSERT_GE (bytes.getSize(), 8u);
    const auto riffSize = juce::ByteOrder::littleEndianInt (static_cast<const char*> (bytes.getData()) + 4);
    EXPECT_EQ ((juce::int64) riffSize + 8, take.getSize());
    juce::AudioFormatManager formats;
    RecordingHeaderCheck::registerFormats (formats);
    juce::String refusal;
    EXPECT_NE (RecordingHeaderCheck::createReader (formats, take, &refusal), nullptr) << refusal;

    const auto reader = readWav (take);
    ASSERT_NE (reader, nullptr) << "not a WAV any more";
    ASSERT_GT (reader->lengthInSamples, (juce::int64) rate / 4);
    const int kept = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> recorded (2, kept);
    ASSERT_TRUE (reader->read (&recorded, 0, kept, 0, true, true));
    float largest = 0.0f;
    for (int i = 0; i < kept; ++i)
        largest = std::max (largest, std::abs (recorded.getSample (0, i) - output.getSample (0, i)));
    EXPECT_LT (largest, 2.0f / 8388608.0f);
}

// A recording process killed (SIGKILL) at a random moment: its take opens in the player's own door and
// in Python's wave module, which read the same count of frames, holds the tone that was played sample
// for sample, and lacks at most the last second. Bytes past the header's count (a kill between a write
// and the header after it) do not stop the door; the repair at the next start counts them in.
TEST_F (OutputRecorderTest, ATakeKilledAtARandomMomentKeepsAllButItsLastSecond)
{
    std::mt19937 random (std::random_device{}());
    std::uniform_int_distribution<int> killAfterMs (400, 4000);
    juce::AudioFormatManager formats;
    RecordingHeaderCheck::registerFormats (formats);

    for (int trial = 0; trial < 6; ++trial)
    {
        const auto take = folder.getChildFile ("killed" + juce::String (trial) + ".wav");
        const int waitMs = killAfterMs (random);
        SCOPED_TRACE ("killed after " + std::to_string (waitMs) + " ms");

        int pipeEnds[2];
        ASSERT_EQ (pipe (pipeEnds), 0);
        const pid_t pid = fork();
        if (pid == 0)
        {
            dup2 (pipeEnds[1], 1);
            close (pipeEnds[0]);
            execl (TOLVO_TAKE_RECORDER, TOLVO_TAKE_RECORDER, take.getFullPathName().toRawUTF8(), (char*) nullptr);
            _exit (127);
        }
        close (pipeEnds[1]);
        char said[16] = {};
        const auto got = read (pipeEnds[0], said, sizeof (said) - 1);
        const auto started = std::chrono::steady_clock::now();
        ASSERT_GT (got, 0);
        ASSERT_STREQ (said, "recording\n");
        std::this_thread::sleep_for (std::chrono::milliseconds (waitMs));
        kill (pid, SIGKILL);
        const double playedSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        int status = 0;
        waitpid (pid, &status, 0);
        close (pipeEnds[0]);
        ASSERT_TRUE (WIFSIGNALED (status));

        juce::String refusal;
        auto reader = RecordingHeaderCheck::createReader (formats, take, &refusal);
        ASSERT_NE (reader, nullptr) << refusal;
        const auto frames = reader->lengthInSamples;
        EXPECT_GE ((double) frames, (playedSeconds - 1.0) * rate);
        EXPECT_LE ((double) frames, (playedSeconds + 0.1) * rate);
        juce::AudioBuffer<float> recorded (2, (int) frames);
        ASSERT_TRUE (reader->read (&recorded, 0, (int) frames, 0, true, true));
        float largest = 0.0f;
        for (int i = 0; i < (int) frames; ++i)
        {
            const auto played = (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * i / rate));
            largest = std::max ({largest, std::abs (recorded.getSample (0, i) - played),
                                 std::abs (recorded.getSample (1, i) + played)});
        }
        EXPECT_LT (largest, 3.0f / 8388608.0f);
        reader.reset();

        juce::ChildProcess python;
        ASSERT_TRUE (python.start (juce::StringArray{"python3", "-c",
                                                     "import sys, wave\n"
                                                     "w = wave.open(sys.argv[1], 'rb')\n"
                                                     "n = w.getnframes()\n"
                                                     "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), n, "
                                                     "len(w.readframes(n)) // 6)",
                                                     take.getFullPathName()}));
        const auto pythonSaw = python.readAllProcessOutput().trim();
        EXPECT_EQ (pythonSaw, "2 3 48000 " + juce::String (frames) + " " + juce::String (frames));
        std::printf ("kill after %.2f s of playing: %.3f s on disk, %.3f s missing\n", playedSeconds,
                     (double) frames / rate, playedSeconds - (double) frames / rate);

        // Whatever the kill left beyond the count, and a cut-short frame, become part of the take or go.
        {
            juce::FileOutputStream tail (take);
            ASSERT_TRUE (tail.openedOk());
            tail.setPosition (take.getSize());
            // As many bytes as a full disk once left behind a take, and a frame cut short.
            tail.writeRepeatedByte (0x40, 1944 + 4);
        }
        EXPECT_NE (RecordingHeaderCheck::createReader (formats, take, &refusal), nullptr) << refusal;
        const auto mended = OutputRecorder::repairUnclosedTake (take);
        ASSERT_TRUE (mended.has_value());
        EXPECT_TRUE (mended->contains (take.getFullPathName())) << *mended;
        EXPECT_EQ ((take.getSize() - 44) % 6, 0);
        reader = RecordingHeaderCheck::createReader (formats, take, &refusal);
        ASSERT_NE (reader, nullptr) << refusal;
        EXPECT_EQ (reader->lengthInSamples, (take.getSize() - 44) / 6);
        EXPECT_GE (reader->lengthInSamples, frames);
        EXPECT_FALSE (OutputRecorder::repairUnclosedTake (take).has_value()) << "mended once is mended";
    }
}
#endif
