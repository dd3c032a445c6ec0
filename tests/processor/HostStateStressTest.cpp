// A host asking for the state, and setting it, from a thread of its own while the editor loads
// recordings, changes the session, the spectrum switch and the tone profile and the audio thread plays.
// Built with ThreadSanitizer (scripts/tsan.sh) any access of the host's thread to what the message
// thread frees or changes is a failure; in the plain build every blob the host read must be a state
// the instrument takes, naming one of the recordings, and the host's last blob must win.
// TOLVO_HOST_STATE_SECONDS sets how long it runs (3 s unless told).

#include "RecordingFixtures.h"
#include "TestFolder.h"
#include "processor/TolvoProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

namespace
{
double stressSeconds()
{
    const char* text = std::getenv ("TOLVO_HOST_STATE_SECONDS");
    const double seconds = text != nullptr ? std::atof (text) : 0.0;
    return seconds > 0.0 ? seconds : 3.0;
}

ToneProfile profileNamed (const char* name, float noiseDb)
{
    ToneProfile profile;
    profile.name = name;
    profile.envelopeOffsetDb.fill (2.5f);
    profile.dynamicsSlopeOffsetDb.fill (2.5f);
    profile.lowHarmonicOffsetDb.fill (2.5f);
    profile.noiseOffsetDb.fill (noiseDb);
    return profile;
}
} // namespace

TEST (HostStateThread, StateCallsFromTheHostsThreadMeetAChangingSession)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    const auto folder = uniqueTemporaryPath ("tolvo-host-state");
    ASSERT_TRUE (folder.createDirectory());
    const juce::File recordings[] = {folder.getChildFile ("first take.wav"), folder.getChildFile ("second.flac")};
    ASSERT_TRUE (recordings::writeSine (recordings[0], recordings::Format::wav, 44100.0, 2, 2.0, 440.0));
    ASSERT_TRUE (recordings::writeSine (recordings[1], recordings::Format::flac, 48000.0, 1, 1.5, 330.0));

    auto processor = std::make_unique<TolvoProcessor>();
    constexpr int blockSize = 256;
    processor->setRateAndBufferSizeDetails (48000.0, blockSize);
    processor->prepareToPlay (48000.0, blockSize);
    ASSERT_TRUE (processor->loadReference (recordings[0]));

    // Two states for the host to set: each names its own recording.
    juce::MemoryBlock hostStates[2];
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_TRUE (processor->loadReference (recordings[i]));
        processor->getStateInformation (hostStates[i]);
    }

    std::atomic<bool> running{true};
    std::atomic<int> blocks{0}, statesRead{0}, statesRefused{0};
    std::thread device (
        [&]
        {
            juce::AudioBuffer<float> audio (2, blockSize);
            juce::MidiBuffer midi;
            std::mt19937 random (3);
            while (running.load())
            {
                audio.clear();
                midi.clear();
                if (random() % 4 == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 48 + (int) (random() % 30), (juce::uint8) 90), 0);
                if (random() % 7 == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 24 + (int) (random() % 11), (juce::uint8) 90), 1);
                processor->processBlock (audio, midi);
                ++blocks;
                std::this_thread::sleep_for (std::chrono::microseconds (300));
            }
        });
    std::thread host (
        [&]
        {
            std::mt19937 random (5);
            while (running.load())
            {
                juce::MemoryBlock blob;
                processor->getStateInformation (blob);
                juce::String reason;
                const auto state = TolvoProcessor::readState (blob.getData(), (int) blob.getSize(), &reason);
                if (!state.has_value())
                    ++statesRefused;
                ++statesRead;
                if (random() % 8 == 0)
                {
                    const auto& chosen = hostStates[random() % 2];
                    processor->setStateInformation (chosen.getData(), (int) chosen.getSize());
                }
                std::this_thread::sleep_for (std::chrono::microseconds (200 + random() % 800));
            }
        });

    std::mt19937 random (9);
    const auto profiles = std::array{profileNamed ("reed", 2.5f), profileNamed ("dark", -3.0f)};
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds ((int) (stressSeconds() * 1000.0));
    for (int step = 0; std::chrono::steady_clock::now() < until; ++step)
    {
        switch (random() % 7)
        {
            case 0:
                processor->loadReference (recordings[step % 2]);
                break;
            case 1:
                processor->articulationType = (int) (random() % 3);
                processor->modWheel = (float) (random() % 100) / 100.0f;
                break;
            case 2:
                processor->parameters.state.setProperty ("spectrumVisible", (int) (random() % 2), nullptr);
                break;
            case 3:
                processor->setToneProfile (random() % 3 == 0 ? std::nullopt
                                                              : std::optional<ToneProfile> (profiles[random() % 2]));
                break;
            case 4:
                if (auto* level = processor->parameters.getParameter ("level"))
                    level->setValueNotifyingHost ((float) (random() % 100) / 100.0f);
                break;
            case 5:
            {
                juce::MemoryBlock blob;
                processor->getStateInformation (blob);
                break;
            }
            default:
                processor->loopStart = (double) (random() % 500) / 1000.0;
                processor->loopEnd = processor->loopStart + 0.2;
                break;
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1 + (int) (random() % 3));
    }

    running = false;
    host.join();
    device.join();

    // The host's last word: once the message thread has run, the state is the blob it set last.
    processor->setStateInformation (hostStates[1].getData(), (int) hostStates[1].getSize());
    std::thread lastWord ([&] { processor->setStateInformation (hostStates[0].getData(), (int) hostStates[0].getSize()); });
    lastWord.join();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (processor->referencePlayer.referenceFile, recordings[0]);

    processor.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20); // a message posted for a processor now gone
    folder.deleteRecursively();

    EXPECT_EQ (statesRefused.load(), 0);
    EXPECT_GT (statesRead.load(), 100);
    EXPECT_GT (blocks.load(), 100) << "the audio thread kept playing throughout";
}
