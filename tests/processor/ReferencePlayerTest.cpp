// The reference player as a listener hears it: recordings of every supported format play at their own
// pitch on a device of another rate, "refLevel" scales them and -48 dB mutes them, the A-B loop returns
// to A right after B, no jump clicks, "Play" at the end starts again, damaged samples never reach the
// output, a new recording stops playback (and the demo) and resets the loop points, and files no reader
// accepts are refused with nothing changed.

#include "ProcessorFixture.h"
#include "RecordingFixtures.h"
#include "TestFolder.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <cstdlib>
#include <thread>

#ifndef TOLVO_MP3_FIXTURE
#error "TOLVO_MP3_FIXTURE must name the committed MP3 recording"
#endif

namespace
{
// Upward zero crossings, placed between samples by linear interpolation.
double measuredFrequency (const std::vector<float>& x, double rate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = 1; i < x.size(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double at = (double) (i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0.0)
                first = at;
            last = at;
            ++crossings;
        }
    return crossings > 1 ? (crossings - 1) / (last - first) * rate : 0.0;
}

double rms (const std::vector<float>& x)
{
    double sum = 0.0;
    for (const float v : x)
        sum += (double) v * v;
    return x.empty() ? 0.0 : std::sqrt (sum / (double) x.size());
}

class ReferencePlayerTest : public ProcessorFixture
{
protected:
    void SetUp() override
    {
        folder = uniqueTemporaryPath ("tolvo-reference-test");
        ASSERT_TRUE (folder.createDirectory());
    }
    void TearDown() override
    {
        processor.reset();
        folder.deleteRecursively();
    }

    // An offline processor reads the file in the block itself, so every sample is there at once.
    void prepareOffline (double rate = 48000.0, int block = 512, int channels = 2)
    {
        prepare (rate, block, channels);
        processor->setNonRealtime (true);
        setParameter ("refLevel", 0.0f); // unity gain: the output is the recording itself
        setParameter ("level", -48.0f);  // the instrument stays out of the way
    }

    // Runs `seconds` in blocks and returns the left channel of the output (the right goes to `right`).
    std::vector<float> play (double seconds)
    {
        const int block = blockSize;
        const auto total = (int) std::lround (seconds * processor->getSampleRate());
        std::vector<float> out;
        right.clear();
        for (int done = 0; done < total; done += block)
        {
            run (std::min (block, total - done));
            const auto* x = audio.getReadPointer (0);
            out.insert (out.end(), x, x + audio.getNumSamples());
            const auto* y = audio.getReadPointer (audio.getNumChannels() - 1);
            right.insert (right.end(), y, y + audio.getNumSamples());
        }
        return out;
    }

    void prepare (double rate, int block, int channels = 2)
    {
        blockSize = block;
        ProcessorFixture::prepare (rate, block, channels);
    }

    juce::File folder;
    int blockSize = 512;
    std::vector<float> right;
};

// Wine, the Windows test bed, names itself through an export of its ntdll.
bool runningUnderWine()
{
#ifdef _WIN32
    juce::DynamicLibrary ntdll ("ntdll.dll");
    return ntdll.getFunction ("wine_get_version") != nullptr;
#else
    return false;
#endif
}
} // namespace

// Every format at 44.1 kHz on a 48 kHz device: the pitch survives the rate conversion and the level
// is the recording's own. Mono files sound in both channels.
TEST_F (ReferencePlayerTest, EveryFormatPlaysAtItsOwnPitchAndLevel)
{
    using recordings::Format;
    const struct
    {
        const char* name;
        Format format;
        int channels;
    } cases[] = {{"sine.wav", Format::wav, 2}, {"sine.aif", Format::aiff, 1}, {"sine.flac", Format::flac, 2},
                 {"sine.ogg", Format::ogg, 1}, {"sine.mp3", Format::wav, 1}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto file = folder.getChildFile (c.name);
        if (file.hasFileExtension ("mp3"))
            ASSERT_TRUE (juce::File (TOLVO_MP3_FIXTURE).copyFileTo (file));
        else
            ASSERT_TRUE (recordings::writeSine (file, c.format, 44100.0, c.channels, 1.0, 440.0, 0.5f));

        prepareOffline();
        if (file.hasFileExtension ("mp3") && runningUnderWine())
        {
            // Windows reads MP3 through the system's media decoder; Wine's has none without GStreamer's
            // codecs. Then the file must be refused like any unreadable one, with nothing changed.
            const auto nameBefore = processor->referenceName;
            const auto endBefore = processor->loopEnd.load();
            if (!processor->loadReference (file))
            {
                EXPECT_EQ (processor->referenceName, nameBefore);
                EXPECT_EQ (processor->loopEnd.load(), endBefore);
                continue;
            }
        }
        else
        {
            ASSERT_TRUE (processor->loadReference (file));
        }
        EXPECT_EQ (processor->referenceName, c.name);
        EXPECT_NEAR (processor->loopEnd.load(), 1.0, 0.06) << "B starts at the recording's end";

        processor->transport.start();
        const auto left = play (0.8);
        const std::vector<float> middle (left.begin() + 9600, left.begin() + 33600); // 0.2 s .. 0.7 s
        EXPECT_NEAR (measuredFrequency (middle, 48000.0), 440.0, 0.5);
        EXPECT_NEAR (rms (middle), 0.5 / std::sqrt (2.0), 0.02);

        const std::vector<float> rightMiddle (right.begin() + 9600, right.begin() + 33600);
        EXPECT_NEAR (rms (rightMiddle), 0.5 / std::sqrt (2.0), 0.02) << "both channels carry the recording";
    }
}

// "refLevel" in dB scales the recording; -48 dB mutes it and its analysis ring too.
TEST_F (ReferencePlayerTest, ReferenceLevelScalesAndMutes)
{
    const auto file = folder.getChildFile ("sine.wav");
    ASSERT_TRUE (recordings::writeSine (file, recordings::Format::wav, 48000.0, 2, 2.0, 1000.0, 0.5f));

    for (const float dB : {6.0f, 0.0f, -6.0f, -20.0f, -48.0f})
    {
        SCOPED_TRACE (dB);
        prepareOffline();
        ASSERT_TRUE (processor->loadReference (file));
        setParameter ("refLevel", dB);
        processor->transport.start();
        play (0.2);
        const auto out = play (0.5);

        const double expected = dB > -48.0f ? 0.5 / std::sqrt (2.0) * std::pow (10.0, dB / 20.0) : 0.0;
        EXPECT_NEAR (rms (out), expected, expected * 0.01 + 1e-9);

        // The ring holds the left-right mean of the reference path: the same sine here.
        const auto k = (unsigned int) processor->referenceRingCount.load();
        double ringSum = 0.0;
        for (unsigned int j = 0; j < 24000; ++j)
        {
            const float v = processor->referenceRing[(k - 24000 + j) & TolvoProcessor::ringMask].load();
            ringSum += (double) v * v;
        }
        EXPECT_NEAR (std::sqrt (ringSum / 24000.0), expected, expected * 0.01 + 1e-9);
    }
}

// With A = 1.0 s and B = 1.5 s and the loop on, playback started at 1.2 s returns to A right after it
// passes B, again and again; switched off, it plays to the end and stops. B within 0.05 s of A (or
// before A) is no loop at all.
TEST_F (ReferencePlayerTest, ABLoopReturnsToARightAfterB)
{
    const auto file = folder.getChildFile ("ramp.wav");
    ASSERT_TRUE (recordings::writeTimeRamp (file, 48000.0, 3.0));

    prepareOffline (48000.0, 480);
    ASSERT_TRUE (processor->loadReference (file));
    processor->loopStart = 1.0;
    processor->loopEnd = 1.5;
    processor->loopEnabled = true;
    processor->transport.setPosition (1.2);
    processor->transport.start();

    // The left channel over the right tells the recording's time wherever the jump's fade leaves
    // enough level to read it; every such sample of 2 s of playback stays within [A, B + one block +
    // the fade] and the jumps back land on A.
    const auto out = play (2.0);
    const double fade = ReferencePlayer::jumpFadeSeconds;
    int jumps = 0;
    double previous = -1.0;
    for (size_t i = 1440; i < out.size(); ++i)
    {
        if (right[i] < 0.5f * recordings::timeRampMarker)
            continue;
        const double t = out[i] / right[i] * recordings::timeRampMarker * 100.0;
        ASSERT_GE (t, 0.999) << "sample " << i;
        ASSERT_LE (t, 1.5 + 480.0 / 48000.0 + fade + 0.001) << "sample " << i;
        if (previous >= 0.0 && t < previous - 0.01)
        {
            ++jumps;
            EXPECT_LT (t, 1.0 + fade + 0.001) << "a jump goes back to A";
        }
        previous = t;
    }
    EXPECT_GE (jumps, 3);

    // Off: it plays on to the end of the recording and stops there.
    processor->loopEnabled = false;
    play (2.2);
    EXPECT_FALSE (processor->transport.isPlaying());
    EXPECT_NEAR (processor->transport.getCurrentPosition(), 3.0, 0.02);

    for (const auto& [a, b] : {std::pair{1.0, 1.04}, std::pair{1.5, 1.0}})
    {
        SCOPED_TRACE (b);
        processor->loopStart = a;
        processor->loopEnd = b;
        processor->loopEnabled = true;
        processor->transport.setPosition (0.9);
        processor->transport.start();
        play (2.2);
        EXPECT_FALSE (processor->transport.isPlaying()) << "no loop: played to the end";
    }
}

// A second recording stops the first, starts stopped at 0 with A at 0 and B at its end, and shows its
// name; the loop switch keeps its setting.
TEST_F (ReferencePlayerTest, LoadingASecondFileStopsAndResetsTheLoop)
{
    const auto first = folder.getChildFile ("first.wav"), second = folder.getChildFile ("second.flac");
    ASSERT_TRUE (recordings::writeSine (first, recordings::Format::wav, 48000.0, 2, 3.0, 500.0));
    ASSERT_TRUE (recordings::writeSine (second, recordings::Format::flac, 22050.0, 1, 2.5, 300.0));

    prepareOffline();
    ASSERT_TRUE (processor->loadReference (first));
    processor->loopStart = 0.5;
    processor->loopEnd = 1.5;
    processor->loopEnabled = true;
    processor->transport.start();
    play (0.3);
    ASSERT_TRUE (processor->transport.isPlaying());

    // Loaded while an audio thread plays, as in the application: its stop waits for that thread.
    std::atomic<bool> playing{true};
    std::thread device (
        [this, &playing]
        {
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer none;
            while (playing)
            {
                processor->processBlock (buffer, none);
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
        });
    const bool loaded = processor->loadReference (second);
    playing = false;
    device.join();

    ASSERT_TRUE (loaded);
    EXPECT_FALSE (processor->transport.isPlaying());
    EXPECT_EQ (processor->transport.getCurrentPosition(), 0.0);
    EXPECT_NEAR (processor->transport.getLengthInSeconds(), 2.5, 1e-3);
    EXPECT_EQ (processor->loopStart.load(), 0.0);
    EXPECT_NEAR (processor->loopEnd.load(), 2.5, 1e-9);
    EXPECT_TRUE (processor->loopEnabled.load());
    EXPECT_EQ (processor->referenceName, "second.flac");
    EXPECT_LT (rms (play (0.2)), 1e-6) << "the new recording waits for Play";
}

// Files no reader takes, and files that break off, change nothing: the playing recording plays on
// from where it was, with its name and loop points.
TEST_F (ReferencePlayerTest, UnreadableFilesAreRefusedWithNothingChanged)
{
    const auto good = folder.getChildFile ("good.wav");
    ASSERT_TRUE (recordings::writeSine (good, recordings::Format::wav, 48000.0, 2, 3.0, 500.0));

    // A real recording cut off inside its header, for each format.
    std::vector<juce::File> bad;
    for (const auto& [name, format] : {std::pair{"cut.wav", recordings::Format::wav},
                                       std::pair{"cut.aif", recordings::Format::aiff},
                                       std::pair{"cut.flac", recordings::Format::flac},
                                       std::pair{"cut.ogg", recordings::Format::ogg}})
    {
        const auto whole = folder.getChildFile (juce::String ("whole-") + name);
        ASSERT_TRUE (recordings::writeSine (whole, format, 48000.0, 1, 0.5, 500.0));
        juce::MemoryBlock bytes;
        ASSERT_TRUE (whole.loadFileAsData (bytes));
        const auto cut = folder.getChildFile (name);
        ASSERT_TRUE (cut.replaceWithData (bytes.getData(), 20));
        bad.push_back (cut);
    }
    const auto noise = folder.getChildFile ("noise.wav");
    ASSERT_TRUE (noise.replaceWithText ("RIFF? no: just some words in a file called .wav"));
    bad.push_back (noise);
    const auto fakeMp3 = folder.getChildFile ("fake.mp3");
    ASSERT_TRUE (fakeMp3.replaceWithText (juce::String::repeatedString ("not an mp3 frame ", 200)));
    bad.push_back (fakeMp3);
    const auto text = folder.getChildFile ("notes.txt");
    ASSERT_TRUE (good.copyFileTo (text)); // a readable recording, but not of a kind the player offers
    bad.push_back (text);
    const auto empty = folder.getChildFile ("empty.flac");
    ASSERT_TRUE (empty.create());
    bad.push_back (empty);
    bad.push_back (folder.getChildFile ("missing.wav"));
    bad.push_back (folder);

    prepareOffline();
    ASSERT_TRUE (processor->loadReference (good));
    processor->loopStart = 0.5;
    processor->loopEnd = 2.0;
    processor->transport.setPosition (1.0);
    processor->transport.start();
    play (0.1);

    for (const auto& file : bad)
    {
        SCOPED_TRACE (file.getFileName());
        const double position = processor->transport.getCurrentPosition();
        EXPECT_FALSE (processor->loadReference (file));
        EXPECT_EQ (processor->referenceName, "good.wav");
        EXPECT_EQ (processor->loopStart.load(), 0.5);
        EXPECT_EQ (processor->loopEnd.load(), 2.0);
        EXPECT_TRUE (processor->transport.isPlaying());
        EXPECT_EQ (processor->transport.getCurrentPosition(), position);
        EXPECT_NEAR (processor->transport.getLengthInSeconds(), 3.0, 1e-3);
    }
    EXPECT_GT (rms (play (0.1)), 0.1) << "the good recording still plays";
}

// With nothing loaded, Play does nothing and the position and length stay 0.
TEST_F (ReferencePlayerTest, NothingLoadedMeansNothingPlays)
{
    prepareOffline();
    processor->transport.start();
    EXPECT_FALSE (processor->transport.isPlaying());
    play (0.1);
    EXPECT_EQ (processor->transport.getCurrentPosition(), 0.0);
    EXPECT_EQ (processor->transport.getLengthInSeconds(), 0.0);
    EXPECT_EQ (processor->referenceName, "");
}

// Played live, the reader thread keeps the recording coming: paced like an audio device, every block
// after the first few carries the sine.
TEST_F (ReferencePlayerTest, ReadAheadKeepsUpWithALiveDevice)
{
    const auto file = folder.getChildFile ("live.wav");
    ASSERT_TRUE (recordings::writeSine (file, recordings::Format::wav, 44100.0, 2, 2.0, 440.0));

    prepare (48000.0, 480);
    setParameter ("refLevel", 0.0f);
    ASSERT_TRUE (processor->loadReference (file));
    processor->transport.start();

    int quietBlocks = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int b = 0; b < 60; ++b) // 0.6 s, one 10 ms block every 10 ms
    {
        std::this_thread::sleep_until (start + std::chrono::milliseconds (10 * b));
        run (480);
        if (b >= 5 && audio.getRMSLevel (0, 0, 480) < 0.3f)
            ++quietBlocks;
    }
    EXPECT_EQ (quietBlocks, 0);
}

// Every jump in the recording fades out before it and in after it, at any block size: the A-B loop's
// return to A, the demo's cut into the recording at A, its cut to the answer at B, its restart, and a
// stop request. A loud 437 Hz sine steps by at most 0.052 from one sample to the next on its own; a
// hard cut would step by up to twice its amplitude.
TEST_F (ReferencePlayerTest, NoJumpLeavesAStepInTheOutput)
{
    const auto file = folder.getChildFile ("loud.wav");
    ASSERT_TRUE (recordings::writeSine (file, recordings::Format::wav, 48000.0, 2, 3.0, 437.0, 0.9f));

    const auto largestStep = [] (const std::vector<float>& x)
    {
        float worst = 0.0f;
        for (size_t i = 1; i < x.size(); ++i)
            worst = std::max (worst, std::abs (x[i] - x[i - 1]));
        return worst;
    };

    enum class Jump
    {
        loop,
        demoWithRepeats,
        demoStopRequest
    };
    for (const int block : {1, 64, 480})
        for (const auto jump : {Jump::loop, Jump::demoWithRepeats, Jump::demoStopRequest})
        {
            SCOPED_TRACE (testing::Message() << "block " << block << ", case " << (int) jump);
            prepareOffline (48000.0, block);
            ASSERT_TRUE (processor->loadReference (file));
            processor->loopStart = 1.0;
            processor->loopEnd = 1.23;
            processor->loopEnabled = true;

            std::vector<float> out;
            if (jump == Jump::loop)
            {
                processor->transport.setPosition (0.9);
                processor->transport.start();
                out = play (1.0);
            }
            else
            {
                processor->transport.setPosition (0.5);
                processor->transport.start();
                out = play (0.05); // the recording already sounds when the demo cuts in
                processor->demoCommand = toInt (DemoCommand::start);
                auto demo = play (jump == Jump::demoStopRequest ? 0.1 : 1.5);
                if (jump == Jump::demoStopRequest)
                {
                    processor->demoCommand = toInt (DemoCommand::stop);
                    const auto after = play (0.1);
                    demo.insert (demo.end(), after.begin(), after.end());
                }
                out.insert (out.end(), demo.begin(), demo.end());
            }
            EXPECT_LT (largestStep (out), 0.06f);
        }
}

// Played to its end, "Play" starts the recording again: from the top, or from A with the loop on.
TEST_F (ReferencePlayerTest, PlayAtTheEndStartsAgain)
{
    const auto file = folder.getChildFile ("short.wav");
    ASSERT_TRUE (recordings::writeTimeRamp (file, 48000.0, 1.0));
    prepareOffline();
    ASSERT_TRUE (processor->loadReference (file));

    for (const bool loop : {false, true})
    {
        SCOPED_TRACE (loop ? "loop on" : "loop off");
        processor->loopEnabled = false;
        processor->referencePlayer.play();
        play (1.2);
        ASSERT_FALSE (processor->transport.isPlaying()) << "played to its end";

        processor->loopStart = 0.4;
        processor->loopEnd = 0.8;
        processor->loopEnabled = loop;
        processor->referencePlayer.play();
        EXPECT_TRUE (processor->transport.isPlaying());
        const auto out = play (0.1);
        EXPECT_NEAR (out[100] / right[100] * recordings::timeRampMarker * 100.0, loop ? 0.4 : 0.0, 0.01);
        processor->transport.stop();
    }
}

// A float recording holding NaN, infinities and samples far beyond full scale: the damaged samples are
// silent, the loud ones limited to full scale, and nothing that is not a number reaches the output or
// the analyser, even at the lowest reference level.
TEST_F (ReferencePlayerTest, DamagedSamplesAreSilentAndLoudOnesLimited)
{
    const auto file = folder.getChildFile ("damaged.wav");
    {
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        ASSERT_TRUE (stream->openedOk());
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 48000.0, 2, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release();
        juce::AudioBuffer<float> damaged (2, 48000);
        const float pattern[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(), 4.0f, 0.25f};
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < damaged.getNumSamples(); ++i)
                damaged.setSample (ch, i, pattern[i % 5]);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (damaged, 0, damaged.getNumSamples()));
    }

    for (const float refLevel : {0.0f, -47.9f})
    {
        SCOPED_TRACE (refLevel);
        prepareOffline();
        setParameter ("refLevel", refLevel);
        ASSERT_TRUE (processor->loadReference (file));
        processor->transport.start();
        const auto out = play (0.5);
        for (size_t i = 0; i < out.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (out[i]) && std::isfinite (right[i])) << "sample " << i;
            ASSERT_LE (std::abs (out[i]), 1.0f) << "sample " << i;
        }
        for (const auto& slot : processor->referenceRing)
            ASSERT_TRUE (std::isfinite (slot.load()));
        if (refLevel == 0.0f)
        {
            EXPECT_GT (*std::max_element (out.begin() + 2000, out.end()), 0.99f) << "limited, not dropped";
        }
    }
}

// A recording loaded during the demo ends the demo first, as "Stop demo" would: the articulation the
// player had comes back, the phrase's notes are released, and the new recording starts stopped at 0
// with A at 0 and B at its end.
TEST_F (ReferencePlayerTest, LoadingDuringTheDemoStopsTheDemoFirst)
{
    const auto first = folder.getChildFile ("first.wav"), second = folder.getChildFile ("second.wav");
    ASSERT_TRUE (recordings::writeTimeRamp (first, 48000.0, 9.0));
    ASSERT_TRUE (recordings::writeSine (second, recordings::Format::wav, 48000.0, 2, 2.0, 300.0));

    prepareOffline();
    ASSERT_TRUE (processor->loadReference (first));
    processor->modWheel = 0.3f;
    processor->articulationType = toInt (AttackType::soft);
    processor->autoVibrato = false;
    processor->loopStart = 1.0;
    processor->loopEnd = 3.0;

    processor->demoCommand = toInt (DemoCommand::start);
    play (3.0); // the segment, then the answer's first note
    ASSERT_EQ (processor->demoState.load(), toInt (DemoState::answering));
    ASSERT_FALSE (voice().getHeldNotes().empty());

    ASSERT_TRUE (processor->loadReference (second));
    EXPECT_EQ (processor->demoState.load(), toInt (DemoState::idle));
    EXPECT_EQ (processor->modWheel.load(), 0.3f);
    EXPECT_EQ (processor->articulationType.load(), toInt (AttackType::soft));
    EXPECT_FALSE (processor->autoVibrato.load());
    EXPECT_FALSE (processor->transport.isPlaying());
    EXPECT_EQ (processor->transport.getCurrentPosition(), 0.0);
    EXPECT_EQ (processor->loopStart.load(), 0.0);
    EXPECT_NEAR (processor->loopEnd.load(), 2.0, 1e-9);

    play (3.0);
    EXPECT_TRUE (voice().getHeldNotes().empty()) << "the phrase's notes are released";
    EXPECT_EQ (processor->demoState.load(), toInt (DemoState::idle)) << "the demo does not come back";
    EXPECT_EQ (processor->loopStart.load(), 0.0);
}

// The default recording, looked for in the user's music folder, is there from the start; without it
// the player starts empty and says nothing. (On Windows it is the fixed C:\Dev\tolvo\tolvo.wav, which
// the Windows application tests provide under Wine.)
#ifndef _WIN32
TEST (DefaultReference, LoadsWhenPresentAndIsQuietWhenMissing)
{
    const auto home = uniqueTemporaryPath ("tolvo-home");
    ASSERT_TRUE (home.createDirectory());
    const auto oldHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    {
        TolvoProcessor empty;
        EXPECT_EQ (empty.referenceName, "");
        EXPECT_EQ (empty.loopEnd.load(), 0.0);
    }

    const auto file = TolvoProcessor::defaultReferenceFile();
    EXPECT_TRUE (file.isAChildOf (home)) << file.getFullPathName();
    EXPECT_EQ (file.getFileName(), "tolvo.wav");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (recordings::writeSine (file, recordings::Format::wav, 44100.0, 2, 1.5, 440.0));
    {
        TolvoProcessor loaded;
        EXPECT_EQ (loaded.referenceName, "tolvo.wav");
        EXPECT_EQ (loaded.loopStart.load(), 0.0);
        EXPECT_NEAR (loaded.loopEnd.load(), 1.5, 1e-9);
        EXPECT_FALSE (loaded.transport.isPlaying());
    }

    ::setenv ("HOME", oldHome.toRawUTF8(), 1);
    home.deleteRecursively();
}
#endif
