// The demo's answer handed over while the audio thread plays: one thread renders blocks and keeps
// starting and stopping the demo, so it borrows and gives back answers all the time, while the message
// thread loads recordings whose transcriptions finish on worker threads and publish new answers, and
// retires the old ones. Built with ThreadSanitizer (scripts/tsan.sh) this shows any answer freed while a
// block still reads it; in the plain build it proves the hand-over neither crashes nor stalls the blocks.

#include "RecordingFixtures.h"
#include "TestFolder.h"
#include "processor/TolvoProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

TEST (DemoAnswerHandOver, AnswersArePublishedAndRetiredWhileTheDemoRuns)
{
    const auto folder = uniqueTemporaryPath ("tolvo-answer-handover");
    ASSERT_TRUE (folder.createDirectory());
    const juce::File recordings[] = {folder.getChildFile ("a.wav"), folder.getChildFile ("b.wav")};
    ASSERT_TRUE (recordings::writeSine (recordings[0], recordings::Format::wav, 48000.0, 1, 1.0, 440.0));
    ASSERT_TRUE (recordings::writeSine (recordings[1], recordings::Format::wav, 48000.0, 1, 0.5, 330.0));

    TolvoProcessor processor;
    constexpr int blockSize = 128;
    processor.setRateAndBufferSizeDetails (48000.0, blockSize);
    processor.prepareToPlay (48000.0, blockSize);
    // Each transcription a phrase of its own, dense enough that every block of the answer reads it.
    std::atomic<int> transcriptions{0};
    processor.demoAnswer.setTranscriber (
        [&] (const juce::File&, const std::function<bool (float)>& keepGoing)
        {
            const int n = ++transcriptions;
            DemoAnswer::Transcription heard;
            for (int k = 0; k < 200 && keepGoing ((float) k / 200.0f); ++k)
            {
                heard.events.push_back ({0.0025 * k, {0x90, (std::uint8_t) (48 + (n + k) % 30), 90}, 3});
                heard.events.push_back ({0.0025 * k + 0.002, {0x80, (std::uint8_t) (48 + (n + k) % 30), 0}, 3});
            }
            return heard;
        });
    ASSERT_TRUE (processor.loadReference (recordings[0]));

    std::atomic<bool> running{true};
    std::atomic<bool> allFinite{true};
    std::atomic<int> blocks{0}, answeringBlocks{0};
    std::thread device (
        [&]
        {
            juce::AudioBuffer<float> audio (2, blockSize);
            juce::MidiBuffer midi;
            midi.ensureSize (8192);
            std::mt19937 random (3);
            while (running.load())
            {
                audio.clear();
                midi.clear();
                // Started again as soon as it ends, and now and then stopped half-way.
                if (processor.demoState.load() == toInt (DemoState::idle))
                    processor.demoCommand = toInt (DemoCommand::start);
                else if (random() % 64 == 0)
                    processor.demoCommand = toInt (DemoCommand::stop);
                processor.processBlock (audio, midi);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                        if (!std::isfinite (audio.getSample (ch, i)))
                            allFinite = false;
                ++blocks;
                if (processor.demoState.load() == toInt (DemoState::answering))
                    ++answeringBlocks;
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        });

    std::mt19937 random (5);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (3);
    for (int step = 0; std::chrono::steady_clock::now() < until; ++step)
    {
        ASSERT_TRUE (processor.loadReference (recordings[step % 2]));
        processor.loopStart = (double) (random() % 200) / 1000.0;
        processor.loopEnd = processor.loopStart + 0.06 + (double) (random() % 100) / 1000.0;
        processor.demoAnswer.status();
        std::this_thread::sleep_for (std::chrono::milliseconds (2 + random() % 20));
    }

    // However slow the machine, the answers do get played once the loads stop.
    ASSERT_TRUE (processor.demoAnswer.waitUntilSettled (10000));
    for (int wait = 0; wait < 1000 && answeringBlocks.load() == 0; ++wait)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    running = false;
    device.join();
    EXPECT_TRUE (processor.demoAnswer.waitUntilSettled (10000));
    folder.deleteRecursively();

    EXPECT_TRUE (allFinite.load());
    EXPECT_GT (blocks.load(), 100) << "the audio thread kept playing throughout";
    EXPECT_GT (answeringBlocks.load(), 0) << "answers were played";
    EXPECT_GT (transcriptions.load(), 10);
}
