// The demo answering a recording other than the one its built-in phrase was written for: after the
// recording loads, a transcription is made in the background, and "Ref + synth" answers with the notes
// heard in the segment, at their pitches and their distances from its start. The transcription here is
// handed in by a stand-in that knows the notes played; the measurements are taken from the sound.

#include "DemoAnswerFixture.h"

INSTANTIATE_TEST_SUITE_P (Listeners, DemoAnswerListening,
                          ::testing::Values (Listener{"knowing", tones::knowing(), 0.006}),
                          [] (const auto& listener) { return std::string (listener.param.name); });

// The recording the built-in phrase was written for keeps it and is never transcribed; it is the
// player's default file, known by its place. Outside Windows that place follows the music folder, which
// the test can move; on Windows it is a fixed path on the system drive.
#ifndef _WIN32
TEST_F (DemoAnswerTest, TheDefaultRecordingKeepsTheBuiltInPhrase)
{
    const auto music = folder.getChildFile ("Music");
    const auto previous = juce::SystemStats::getEnvironmentVariable ("XDG_MUSIC_DIR", {});
    ::setenv ("XDG_MUSIC_DIR", music.getFullPathName().toRawUTF8(), 1);
    const auto defaultFile = music.getChildFile ("tolvo/tolvo.wav");
    ASSERT_TRUE (defaultFile.getParentDirectory().createDirectory());
    ASSERT_TRUE (tones::writeMelody (defaultFile));
    ASSERT_EQ (DemoAnswer::builtInPhrase().setUp.size(), 5u);

    std::atomic<int> transcriptions{0};
    prepareWith ([&] (const juce::File&, const std::function<bool (float)>&)
                 {
                     ++transcriptions;
                     return DemoAnswer::Transcription{tones::eventsOf (tones::melody), 440.0f, {}};
                 });
    ASSERT_TRUE (processor->loadReference (defaultFile));
    const auto status = processor->demoAnswer.status();
    EXPECT_EQ (status.stage, DemoAnswer::Stage::ready);
    EXPECT_TRUE (status.builtIn);

    // Over 3 to 3.5 s the built-in phrase answers with its 3.05 s note 64, the melody would not.
    const auto played = demo (3.0, 3.5);
    ASSERT_EQ (played.noteOns.size(), 1u);
    EXPECT_EQ (played.noteOns[0], std::make_pair (played.segmentSamples + (std::int64_t) ((3.05 - 3.0) * rate), 64));
    EXPECT_EQ (transcriptions.load(), 0);

    if (previous.isEmpty())
        ::unsetenv ("XDG_MUSIC_DIR");
    else
        ::setenv ("XDG_MUSIC_DIR", previous.toRawUTF8(), 1);
}
#endif

// A recording loaded while the last one is still being listened to cancels that transcription: its
// result, even when its transcriber finishes regardless, never becomes the answer.
TEST_F (DemoAnswerTest, ANewRecordingCancelsTheTranscriptionUnderWay)
{
    const auto second = folder.getChildFile ("second.wav");
    const std::vector<tones::Note> secondNotes{{69, 0.2, 0.8}};
    ASSERT_TRUE (tones::writeMelody (second, secondNotes, 1.0));

    juce::WaitableEvent firstStarted, releaseFirst;
    std::atomic<bool> firstToldToStop{false};
    prepareWith (
        [&] (const juce::File& file, const std::function<bool (float)>& keepGoing)
        {
            if (file == second)
                return DemoAnswer::Transcription{tones::eventsOf (secondNotes), 440.0f, {}};
            firstStarted.signal();
            releaseFirst.wait (10000);
            firstToldToStop = !keepGoing (0.5f);
            return DemoAnswer::Transcription{tones::eventsOf (tones::melody), 440.0f, {}};
        });

    ASSERT_TRUE (processor->loadReference (recording));
    ASSERT_TRUE (firstStarted.wait (10000));
    EXPECT_EQ (processor->demoAnswer.status().stage, DemoAnswer::Stage::transcribing);

    ASSERT_TRUE (processor->loadReference (second));
    for (int wait = 0; wait < 1000 && processor->demoAnswer.status().stage != DemoAnswer::Stage::ready; ++wait)
        juce::Thread::sleep (10);
    ASSERT_EQ (processor->demoAnswer.status().stage, DemoAnswer::Stage::ready) << "the second is heard at once";

    // Only now does the first transcriber finish, late.
    releaseFirst.signal();
    ASSERT_TRUE (processor->demoAnswer.waitUntilSettled (settleMs));
    EXPECT_TRUE (firstToldToStop.load());

    const auto status = processor->demoAnswer.status();
    EXPECT_EQ (status.stage, DemoAnswer::Stage::ready);
    EXPECT_EQ (status.notes, 1);
    const auto played = demo (0.0, 1.0);
    ASSERT_EQ (played.noteOns.size(), 1u);
    EXPECT_EQ (played.noteOns[0].second, 69);
}
