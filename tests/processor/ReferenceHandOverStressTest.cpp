// The reference recording handed over while the audio thread plays: one thread renders blocks with
// random MIDI as a device would, while the message thread loads recordings, seeks, plays, pauses,
// starts and stops the demo, moves the loop and sets state. Built with ThreadSanitizer (scripts/tsan.sh)
// this shows any access of the audio thread to a source the message thread frees; in the plain build it
// still proves that the hand-over neither crashes nor puts anything but finite audio out.

#include "RecordingFixtures.h"
#include "processor/TolvoProcessor.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

TEST (ReferenceHandOver, LoadsSeeksAndDemosWhileTheAudioThreadPlays)
{
    const auto folder = uniqueTemporaryPath ("tolvo-handover-test");
    ASSERT_TRUE (folder.createDirectory());
    const juce::File recordings[] = {folder.getChildFile ("a.wav"), folder.getChildFile ("b.flac")};
    ASSERT_TRUE (recordings::writeSine (recordings[0], recordings::Format::wav, 44100.0, 2, 3.0, 440.0));
    ASSERT_TRUE (recordings::writeSine (recordings[1], recordings::Format::flac, 48000.0, 1, 2.0, 330.0));

    TolvoProcessor processor;
    constexpr int blockSize = 256;
    processor.setRateAndBufferSizeDetails (48000.0, blockSize);
    processor.prepareToPlay (48000.0, blockSize);
    ASSERT_TRUE (processor.loadReference (recordings[0]));

    std::atomic<bool> running{true};
    std::atomic<bool> allFinite{true};
    std::atomic<int> blocks{0};
    std::thread device (
        [&]
        {
            juce::AudioBuffer<float> audio (2, blockSize);
            juce::MidiBuffer midi;
            std::mt19937 random (7);
            while (running.load())
            {
                audio.clear();
                midi.clear();
                if (random() % 4 == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 48 + (int) (random() % 30), (juce::uint8) 90), 0);
                if (random() % 5 == 0)
                    midi.addEvent (juce::MidiMessage::allNotesOff (1), (int) (random() % blockSize));
                processor.processBlock (audio, midi);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                        if (!std::isfinite (audio.getSample (ch, i)))
                            allFinite = false;
                ++blocks;
                std::this_thread::sleep_for (std::chrono::microseconds (300));
            }
        });

    juce::MemoryBlock state;
    processor.getStateInformation (state);
    std::mt19937 random (11);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (3);
    for (int step = 0; std::chrono::steady_clock::now() < until; ++step)
    {
        switch (random() % 8)
        {
            case 0:
                ASSERT_TRUE (processor.loadReference (recordings[step % 2]));
                break;
            case 1:
                processor.transport.setPosition ((double) (random() % 2000) / 1000.0);
                break;
            case 2:
                processor.referencePlayer.play();
                break;
            case 3:
                processor.transport.stop();
                break;
            case 4:
                processor.demoCommand = toInt (DemoCommand::start);
                break;
            case 5:
                processor.demoCommand = toInt (DemoCommand::stop);
                break;
            case 6:
                processor.loopStart = (double) (random() % 1000) / 1000.0;
                processor.loopEnd = processor.loopStart + 0.06 + (double) (random() % 500) / 1000.0;
                processor.loopEnabled = random() % 2 == 0;
                break;
            default:
                processor.setStateInformation (state.getData(), (int) state.getSize());
                break;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (1 + random() % 4));
    }

    running = false;
    device.join();
    folder.deleteRecursively();

    EXPECT_TRUE (allFinite.load());
    EXPECT_GT (blocks.load(), 100) << "the audio thread kept playing throughout";
}
