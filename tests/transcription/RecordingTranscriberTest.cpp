// The demo with the transcription the plug-in installs: a recording's melody heard and answered, a
// silent one refused with its reason, and the plug-in's entry point, through which every wrapper and
// the standalone application create the instrument, handing its processor the transcriber.

#include "DemoAnswerFixture.h"

#include "transcription/RecordingTranscriber.h"

INSTANTIATE_TEST_SUITE_P (Listeners, DemoAnswerListening,
                          // its articulation may start a note with a scoop
                          ::testing::Values (Listener{"transcription", &RecordingTranscriber::listen, 0.025}),
                          [] (const auto& listener) { return std::string (listener.param.name); });

// A recording in which no notes are heard (silence) gives no answer and says why: the segment plays,
// then silence.
TEST_F (DemoAnswerTest, NoNotesGivesNoAnswerAndItsReason)
{
    const auto silence = folder.getChildFile ("silence.wav");
    ASSERT_TRUE (recordings::write (silence, recordings::Format::wav, rate, 1, 3.0, [] (int, int) { return 0.0f; }));
    prepareWith (&RecordingTranscriber::listen);
    ASSERT_TRUE (processor->loadReference (silence));
    ASSERT_TRUE (processor->demoAnswer.waitUntilSettled (settleMs));
    const auto status = processor->demoAnswer.status();
    EXPECT_EQ (status.stage, DemoAnswer::Stage::noNotes);
    EXPECT_FALSE (status.reason.isEmpty());
    EXPECT_FALSE (status.reason.containsAnyOf ("\r\n")) << "one line";

    const auto played = demo (1.0, 2.7);
    EXPECT_TRUE (played.noteOns.empty());
    float answer = 0.0f;
    for (auto i = (size_t) played.segmentSamples; i < played.left.size(); ++i)
        answer = std::max (answer, std::abs (played.left[i]));
    EXPECT_EQ (answer, 0.0f);
}
