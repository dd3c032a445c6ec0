// The audio thread's promise, checked: once prepared, processBlock allocates nothing, at every sample
// rate and block size, under a long stream of random MIDI, and its output stays finite and bounded.
// Every heap allocation inside a window around processBlock is counted, so the test trusts no library
// call behind it not to allocate.

#include "AllocationCounter.h"
#include "RecordingFixtures.h"
#include "TestFolder.h"
#include "processor/TolvoProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <random>
#include <thread>

namespace
{
// Everything a keyboard, a wind controller and a careless sequencer send, at random positions.
void addRandomEvents (juce::MidiBuffer& midi, int numSamples, std::mt19937& rng)
{
    const auto position = [&] { return (int) (rng() % (unsigned) numSamples); };
    const auto chance = [&] (int percent) { return (int) (rng() % 100) < percent; };
    const auto value = [&] (int top) { return (int) (rng() % (unsigned) (top + 1)); };
    const int channel = 1 + value (15);

    // Roughly one event per 400 samples, so every block size sees plenty.
    const int count =
        numSamples >= 400 ? numSamples / 400 + value (2) : (chance (numSamples * 100 / 400) ? 1 : 0);
    for (int e = 0; e < count; ++e)
    {
        const int kind = value (99);
        if (kind < 30)
            midi.addEvent (
                juce::MidiMessage::noteOn (channel, 36 + value (60), (juce::uint8) (1 + value (126))),
                position());
        else if (kind < 50)
            midi.addEvent (juce::MidiMessage::noteOff (channel, 36 + value (60)), position());
        else if (kind < 60)
            midi.addEvent (juce::MidiMessage::noteOn (channel, value (35), (juce::uint8) value (127)),
                           position());
        else if (kind < 70)
            midi.addEvent (juce::MidiMessage::controllerEvent (channel, 1, value (127)), position());
        else if (kind < 77)
            midi.addEvent (juce::MidiMessage::controllerEvent (channel, 11, value (127)), position());
        else if (kind < 87)
            midi.addEvent (juce::MidiMessage::pitchWheel (channel, value (16383)), position());
        else if (kind < 89)
            midi.addEvent (juce::MidiMessage::controllerEvent (channel, chance (50) ? 120 : 123, 0),
                           position());
        else if (kind < 93)
            midi.addEvent (juce::MidiMessage::controllerEvent (channel, value (127), value (127)),
                           position());
        else if (kind < 96)
            midi.addEvent (juce::MidiMessage::channelPressureChange (channel, value (127)), position());
        else if (kind < 98)
            midi.addEvent (juce::MidiMessage::programChange (channel, value (127)), position());
        else
        {
            juce::uint8 payload[300];
            for (auto& b : payload)
                b = (juce::uint8) value (127);
            midi.addEvent (juce::MidiMessage::createSysExMessage (payload, (int) sizeof (payload)),
                           position());
        }
    }
}

class ProcessorRealtimeTest : public ::testing::TestWithParam<double>
{
};

// What three seconds of random MIDI did while another thread kept changing what the audio thread reads.
struct PlayedWhilePublishing
{
    long allocations = 0;
    bool finite = true;
    int published = 0; // changes the other thread made
};

// Plays random MIDI (and whatever `addMore` adds to each block) through `processor` while a second
// thread calls `publish` every 200 us with a running count; `publish` says whether it changed anything.
PlayedWhilePublishing playWhilePublishing (TolvoProcessor& processor, double rate, int blockSize, unsigned seed,
                                           const std::function<bool (int)>& publish,
                                           const std::function<void (juce::MidiBuffer&, std::mt19937&)>& addMore = {})
{
    PlayedWhilePublishing played;
    std::atomic<bool> playing{true};
    std::atomic<int> published{0};
    std::thread messageThread (
        [&]
        {
            for (int i = 0; playing.load(); ++i)
            {
                published.fetch_add (publish (i) ? 1 : 0);
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        });

    std::mt19937 rng (seed);
    juce::AudioBuffer<float> audio (2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (65536);
    for (int block = 0; block < (int) (3.0 * rate) / blockSize; ++block)
    {
        midi.clear();
        addRandomEvents (midi, blockSize, rng);
        if (addMore)
            addMore (midi, rng);
        {
            AllocationWindow window;
            processor.processBlock (audio, midi);
            played.allocations += window.count();
        }
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                played.finite = played.finite && std::isfinite (audio.getSample (ch, i));
    }
    playing.store (false);
    messageThread.join();
    played.published = published.load();
    return played;
}
} // namespace

TEST_P (ProcessorRealtimeTest, NoAllocationAndBoundedOutputUnderRandomMidi)
{
    const double rate = GetParam();
    std::mt19937 rng ((unsigned) rate);

    int run = 0;
    for (const int blockSize : {1, 7, 64, 512, 4096})
    {
        SCOPED_TRACE (blockSize);
        TolvoProcessor processor;
        // Each breath source in turn, so the pressure and controller streams reach every road in.
        processor.setBreathSource (breathSourceTable[(size_t) (run++) % breathSourceTable.size()].source);
        // MPE reads the same stream channel by channel; two of the block sizes play it that way.
        processor.mpeInput = blockSize == 7 || blockSize == 4096;
        processor.setRateAndBufferSizeDetails (rate, blockSize);
        processor.prepareToPlay (rate, blockSize);

        juce::AudioBuffer<float> audio (2, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (65536);

        // Six seconds of audio for each block size: some thirty seconds per rate, three minutes in all.
        const auto totalBlocks = (std::int64_t) std::ceil (6.0 * rate / blockSize);
        long allocations = 0;
        float peak = 0.0f;
        bool finite = true;

        for (std::int64_t block = 0; block < totalBlocks; ++block)
        {
            midi.clear();
            addRandomEvents (midi, blockSize, rng);
            if (rng() % 2000 == 0) // the on-screen keyboard plays into the same stream
                processor.keyboardState.noteOn (1, 48 + (int) (rng() % 24), 0.7f);
            if (rng() % 3000 == 0)
                processor.keyboardState.allNotesOff (1);
            if (rng() % 5000 == 0)
            {
                auto* room = processor.parameters.getParameter ("room");
                room->setValueNotifyingHost ((float) (rng() % 101) / 100.0f);
                auto* level = processor.parameters.getParameter ("level");
                level->setValueNotifyingHost ((float) (rng() % 101) / 100.0f);
                // A host's automation of the playing controls, taken at the next block.
                for (const char* id : {"vibratoAmount", "attack", "trill"})
                    processor.parameters.getParameter (id)->setValueNotifyingHost ((float) (rng() % 101) / 100.0f);
            }

            {
                AllocationWindow window;
                processor.processBlock (audio, midi);
                allocations += window.count();
            }

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                {
                    const float x = audio.getSample (ch, i);
                    finite = finite && std::isfinite (x);
                    peak = std::max (peak, std::abs (x));
                }
        }

        EXPECT_EQ (allocations, 0);
        EXPECT_TRUE (finite);
        EXPECT_LT (peak, 8.0f) << "+6 dB master on a full-breath note stays well below this";
        EXPECT_GT (peak, 0.01f) << "the random stream does play notes";
    }
}

INSTANTIATE_TEST_SUITE_P (SampleRates, ProcessorRealtimeTest,
                          ::testing::Values (8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0),
                          [] (const auto& testInfo) { return std::to_string ((int) testInfo.param) + "Hz"; });

// The same promise with the reference recording playing through its A-B loop and the demo running,
// started, stopped and repeating: the demo's transport moves and its MIDI additions allocate nothing
// either (the MIDI buffer has its room reserved up front, as a host's has).
TEST (ProcessorRealtimeReference, NoAllocationWithARecordingTheDemoAndATakeBeingRecorded)
{
    const auto file = uniqueTemporaryPath ("tolvo-realtime", ".wav");
    ASSERT_TRUE (recordings::writeSine (file, recordings::Format::wav, 44100.0, 2, 2.0, 440.0));
    std::mt19937 rng (7);

    for (const double rate : {8000.0, 44100.0, 192000.0})
        for (const int blockSize : {1, 64, 4096})
        {
            SCOPED_TRACE (std::to_string (rate) + " Hz, block " + std::to_string (blockSize));
            // Loaded before the device starts (as the default recording is) or while it runs.
            TolvoProcessor processor;
            const bool loadFirst = blockSize == 64;
            if (loadFirst)
            {
                ASSERT_TRUE (processor.loadReference (file));
            }
            processor.setRateAndBufferSizeDetails (rate, blockSize);
            processor.prepareToPlay (rate, blockSize);
            if (!loadFirst)
            {
                ASSERT_TRUE (processor.loadReference (file));
            }
            processor.loopStart = 0.3;
            processor.loopEnd = 0.6;
            processor.loopEnabled = true;
            processor.transport.start();

            // Recording what is played all the while, the reference in it at one block size in three.
            const auto take = uniqueTemporaryPath ("tolvo-realtime-take", ".wav");
            processor.recordReference = blockSize == 64;
            juce::String problem;
            ASSERT_TRUE (processor.startRecording (take, problem)) << problem;

            juce::AudioBuffer<float> audio (2, blockSize);
            juce::MidiBuffer midi;
            midi.ensureSize (65536);

            const auto totalBlocks = (std::int64_t) std::ceil (2.0 * rate / blockSize);
            long allocations = 0;
            bool finite = true;
            int demoRuns = 0;

            for (std::int64_t block = 0; block < totalBlocks; ++block)
            {
                midi.clear();
                addRandomEvents (midi, blockSize, rng);
                // The demo button, now and then: mostly starts, sometimes a stop mid-way.
                if (rng() % (unsigned) std::max<std::int64_t> (1, totalBlocks / 12) == 0)
                {
                    const bool running = fromInt<DemoState> (processor.demoState.load()) != DemoState::idle;
                    processor.demoCommand =
                        toInt (running && rng() % 3 == 0 ? DemoCommand::stop : DemoCommand::start);
                }
                if (block == totalBlocks / 2)
                    processor.transport.start(); // "Play" while idle again

                {
                    AllocationWindow window;
                    processor.processBlock (audio, midi);
                    allocations += window.count();
                }
                demoRuns += fromInt<DemoState> (processor.demoState.load()) != DemoState::idle ? 1 : 0;

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                        finite = finite && std::isfinite (audio.getSample (ch, i));
            }

            EXPECT_EQ (allocations, 0);
            EXPECT_TRUE (finite);
            EXPECT_GT (demoRuns, 0) << "the demo did run";

            processor.outputRecorder.stop();
            EXPECT_EQ (processor.outputRecorder.droppedSamples(), 0);
            EXPECT_NEAR (processor.outputRecorder.recordedSeconds(), (double) (totalBlocks * blockSize) / rate, 1e-9);
            take.deleteFile();
        }

    file.deleteFile();
}

// A tone profile set, changed and cleared from another thread while notes play: the audio thread takes
// each new set of tables without allocating, and the output stays finite.
TEST (ProcessorRealtimeProfile, NoAllocationWhileProfilesAreSetAndPlayed)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 64;
    TolvoProcessor processor;
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);

    ToneProfile bright, dark;
    bright.envelopeOffsetDb.fill (6.0f);
    bright.noiseOffsetDb.fill (-10.0f);
    dark.envelopeOffsetDb.fill (-6.0f);
    dark.lowHarmonicOffsetDb.fill (8.0f);
    const auto played = playWhilePublishing (processor, rate, blockSize, 11,
                                             [&] (int i)
                                             {
                                                 processor.setToneProfile (i % 3 == 0   ? std::optional (bright)
                                                                           : i % 3 == 1 ? std::optional (dark)
                                                                                        : std::nullopt);
                                                 return true;
                                             });

    EXPECT_EQ (played.allocations, 0);
    EXPECT_TRUE (played.finite);
    EXPECT_GT (played.published, 10) << "profiles did change while playing";
}

// The player's settings changed through the processor's one call, from the message thread's side,
// while random MIDI moves the same articulation, wheel and bend range: nothing is allocated in a
// block, every sample stays finite, and the last change is what plays.
TEST (ProcessorRealtimeSettings, NoAllocationWhileSettingsChangeAsTheyPlay)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 64;
    TolvoProcessor processor;
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);

    std::mt19937 choices (5);
    const auto played = playWhilePublishing (processor, rate, blockSize, 17,
                                             [&] (int i)
                                             {
                                                 const auto pick = [&] (int n) { return (int) (choices() % (unsigned) n); };
                                                 processor.changeSettings (
                                                     [&] (PlayerSettings& s)
                                                     {
                                                         s.vibratoAmount = (float) pick (201) / 100.0f;
                                                         s.trillSpeed = 0.5f + (float) pick (101) / 100.0f;
                                                         s.articulation = {pick (3), pick (2) == 0, pick (2) == 0, pick (3), pick (2) == 0};
                                                         s.wind.response = pick (2) == 0 ? BreathResponse{} : controllerWindow;
                                                         s.wind.setTransposition (pick (25) - 12);
                                                         s.breathSource = breathSourceTable[(size_t) pick (4)].source;
                                                         s.mpeInput = i % 7 == 0;
                                                         s.midiControllers = PlayerSettings::noControllers();
                                                         if (pick (2) == 0)
                                                             s.midiControllers[(size_t) LearnTarget::vibratoAmount] = 74;
                                                     });
                                                 return true;
                                             });

    EXPECT_EQ (played.allocations, 0);
    EXPECT_TRUE (played.finite);
    EXPECT_GT (played.published, 10) << "settings did change while playing";

    processor.changeSettings ([] (PlayerSettings& s) { s.vibratoAmount = 1.5f; });
    EXPECT_FLOAT_EQ (processor.currentSession().vibratoAmount, 1.5f);
}

// Tunings published from the message thread while MIDI tuning messages, well formed and cut short,
// retune the keys at random positions: nothing is allocated and every sample stays finite.
TEST (ProcessorRealtimeTuning, NoAllocationWhileTuningsAreSetAndTuningMessagesRetune)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 64;
    TolvoProcessor processor;
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);
    processor.followTuningMessages = true;

    juce::String nineteen = "19 equal\n19\n";
    for (int k = 1; k <= 19; ++k)
        nineteen << juce::String (1200.0 * k / 19, 5) << "\n";
    const juce::String just = "just\n12\n16/15\n9/8\n6/5\n5/4\n4/3\n45/32\n3/2\n8/5\n5/3\n9/5\n15/8\n2/1\n";
    const juce::String map = "7\n40\n90\n60\n61\n297.0\n12\n0\n2\nx\n5\n7\n9\n11\n";
    const auto played = playWhilePublishing (
        processor, rate, blockSize, 17,
        [&] (int i)
        {
            return i % 3 == 0   ? processor.setTuning (nineteen, {})
                   : i % 3 == 1 ? processor.setTuning (just, map)
                                : processor.setTuning ({}, {});
        },
        [&] (juce::MidiBuffer& midi, std::mt19937& rng)
        {
            if (rng() % 8 == 0)
            {
                // A single-note change of a random key, or a scale/octave message, sometimes cut short.
                std::vector<juce::uint8> message{0xf0, 0x7f, 0x7f, 0x08, 0x02, 0x00, 0x01, (juce::uint8) (rng() % 128),
                                                 (juce::uint8) (rng() % 128), (juce::uint8) (rng() % 128),
                                                 (juce::uint8) (rng() % 128), 0xf7};
                if (rng() % 2 == 0)
                {
                    message = {0xf0, 0x7e, 0x7f, 0x08, 0x08, 0x03, 0x7f, 0x7f};
                    for (int pc = 0; pc < 12; ++pc)
                        message.push_back ((juce::uint8) (rng() % 128));
                    message.push_back (0xf7);
                }
                if (rng() % 4 == 0)
                    message.resize (rng() % message.size() + 1);
                midi.addEvent (message.data(), (int) message.size(), (int) (rng() % blockSize));
            }
        });

    EXPECT_EQ (played.allocations, 0);
    EXPECT_TRUE (played.finite);
    EXPECT_GT (played.published, 10) << "tunings did change while playing";
}

// A transcribed answer borrowed and given back by the audio thread, and new answers published between
// blocks as recordings are loaded and heard: no block allocates, the demo's start and end included.
TEST (ProcessorRealtimeReference, NoAllocationWhileTheDemoAnswersATranscription)
{
    const juce::File files[] = {uniqueTemporaryPath ("tolvo-realtime-a", ".wav"),
                                uniqueTemporaryPath ("tolvo-realtime-b", ".wav")};
    for (const auto& file : files)
        ASSERT_TRUE (recordings::writeSine (file, recordings::Format::wav, 48000.0, 1, 1.0, 440.0));

    constexpr int blockSize = 64;
    TolvoProcessor processor;
    processor.demoAnswer.setTranscriber (
        [] (const juce::File&, const std::function<bool (float)>&)
        {
            DemoAnswer::Transcription heard;
            heard.events.push_back ({0.0, {0xb0, 1, 100}, 3});
            for (int k = 0; k < 8; ++k)
            {
                heard.events.push_back ({0.1 * k + 0.01, {0x90, (std::uint8_t) (60 + k), 100}, 3});
                heard.events.push_back ({0.1 * k + 0.09, {0x80, (std::uint8_t) (60 + k), 0}, 3});
            }
            return heard;
        });
    processor.setRateAndBufferSizeDetails (48000.0, blockSize);
    processor.prepareToPlay (48000.0, blockSize);

    juce::AudioBuffer<float> audio (2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (65536);
    long allocations = 0;
    int answeredBlocks = 0;
    for (int round = 0; round < 6; ++round)
    {
        ASSERT_TRUE (processor.loadReference (files[round % 2]));
        if (round % 3 != 2) // and now and then the demo starts while the answer is still being made
        {
            ASSERT_TRUE (processor.demoAnswer.waitUntilSettled (10000));
        }
        processor.loopStart = 0.2;
        processor.loopEnd = 0.6;
        processor.demoCommand = toInt (DemoCommand::start);
        for (int block = 0; block < 48000 / blockSize; ++block)
        {
            midi.clear();
            {
                AllocationWindow window;
                processor.processBlock (audio, midi);
                allocations += window.count();
            }
            answeredBlocks += fromInt<DemoState> (processor.demoState.load()) == DemoState::answering ? 1 : 0;
        }
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_GT (answeredBlocks, 0);
    for (const auto& file : files)
        file.deleteFile();
}

// The window does see allocations: a growing vector inside it is counted.
TEST (AllocationCounter, CountsAllocationsInsideTheWindow)
{
    std::vector<int> v;
    AllocationWindow window;
    v.resize (1000);
    EXPECT_GE (window.count(), 1);
}
