// Recording what the instrument plays: the file is a WAV holding exactly the instrument's output
// (after the master level), notes at their pitches, the reference only when asked for, and a write
// that fails part-way (the file size limit standing in for a full disk) ends the recording with a
// reason and leaves a WAV that plays what was written.

#include "PitchEstimate.h"
#include "RecordingFixtures.h"
#include "TestFolder.h"
#include "processor/TolvoProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <thread>

#if !JUCE_WINDOWS
#include <sys/resource.h>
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
#endif
