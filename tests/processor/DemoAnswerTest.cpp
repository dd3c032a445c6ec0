// The demo answering a recording other than the one its built-in phrase was written for: after the
// recording loads, a transcription is made in the background, and "Ref + synth" answers with the notes
// heard in the segment, at their pitches and their distances from its start. The transcription here is
// handed in by a stand-in that knows the notes played; the measurements are taken from the sound.

#include "PitchEstimate.h"
#include "ProcessorFixture.h"
#include "TestFolder.h"
#include "TonePhrase.h"

#include <algorithm>
#include <cstdlib>

namespace
{
constexpr double rate = 48000.0;
constexpr int settleMs = 60000;

struct Played
{
    std::vector<float> left;               // the output, left channel
    std::vector<std::pair<std::int64_t, int>> noteOns; // sample and note of each note-on the demo sent
    std::int64_t segmentSamples = 0;
};

class DemoAnswerTest : public ProcessorFixture
{
protected:
    void SetUp() override
    {
        folder = uniqueTemporaryPath ("tolvo-answer-test");
        ASSERT_TRUE (folder.createDirectory());
        recording = folder.getChildFile ("melody.wav");
        ASSERT_TRUE (tones::writeMelody (recording));
    }
    void TearDown() override
    {
        processor.reset();
        folder.deleteRecursively();
    }

    void prepareWith (DemoAnswer::Transcriber transcriber)
    {
        prepare (rate, block);
        processor->setNonRealtime (true);
        setParameter ("a4", 440.0f);
        setParameter ("room", 0.0f);
        processor->demoAnswer.setTranscriber (std::move (transcriber));
    }

    // Runs the demo over [a, b] to its end.
    Played playDemo (double a, double b)
    {
        Played played;
        processor->loopStart = a;
        processor->loopEnd = b;
        processor->demoCommand = toInt (DemoCommand::start);
        played.segmentSamples = (std::int64_t) ((b - a) * rate);
        std::int64_t elapsed = 0;
        do
        {
            midi.ensureSize (4096);
            run (block);
            elapsed += block;
        } while (processor->demoState.load() != toInt (DemoState::idle) && elapsed < 20 * (std::int64_t) rate);
        return played;
    }

    void run (int numSamples)
    {
        audio.setSize (2, numSamples, false, false, true);
        audio.clear();
        const auto start = (std::int64_t) lastPlayed.left.size();
        processor->processBlock (audio, midi);
        for (const auto m : midi)
            if ((m.data[0] & 0xf0) == 0x90 && m.data[2] > 0 && m.data[1] >= lowestPlayingNote)
                lastPlayed.noteOns.push_back ({start + m.samplePosition, m.data[1]});
        midi.clear();
        lastPlayed.left.insert (lastPlayed.left.end(), audio.getReadPointer (0),
                                audio.getReadPointer (0) + numSamples);
    }

    Played demo (double a, double b)
    {
        lastPlayed = {};
        auto played = playDemo (a, b);
        lastPlayed.segmentSamples = played.segmentSamples;
        return std::move (lastPlayed);
    }

    const int block = 512;
    juce::File folder, recording;
    Played lastPlayed;
};

double measuredPitch (const std::vector<float>& x, std::int64_t from, std::int64_t count)
{
    return autocorrelationPitch (x.data() + from, (int) count, rate);
}

// Where a note starts sounding, from `from` on: the first 5 ms frame whose level rises to half again the
// frame before it and past a twentieth of the loudest, so a release dying away never counts.
std::int64_t onsetAfter (const std::vector<float>& x, std::int64_t from)
{
    constexpr std::int64_t frame = 240;
    const auto level = [&] (std::int64_t start)
    {
        double sum = 0.0;
        for (auto i = start; i < start + frame; ++i)
            sum += (double) x[(size_t) i] * x[(size_t) i];
        return std::sqrt (sum / frame);
    };
    double loudest = 0.0;
    for (auto f = from; f + frame <= (std::int64_t) x.size(); f += frame)
        loudest = std::max (loudest, level (f));
    for (auto f = from + frame; f + frame <= (std::int64_t) x.size(); f += frame)
        if (level (f) > 0.05 * loudest && level (f) > 1.5 * level (f - frame))
            return f;
    return -1;
}

// The notes of the melody that start inside [a, b], the way the demo chooses them.
std::vector<tones::Note> notesInside (double a, double b)
{
    std::vector<tones::Note> inside;
    for (const auto& n : tones::melody)
        if (n.startSeconds >= a && n.startSeconds <= b)
            inside.push_back (n);
    return inside;
}
} // namespace

// Who hears the melody: the stand-in that knows it, and the real transcription.
struct Listener
{
    const char* name;
    DemoAnswer::Transcriber transcriber;
    double pitchTolerance; // as a ratio; half a semitone is 0.029
};

class DemoAnswerListening : public DemoAnswerTest, public ::testing::WithParamInterface<Listener>
{
};

// The whole recording and a segment A-B: after the segment the instrument plays exactly the notes that
// start inside it, each at the pitch played (A4 = 440 Hz here) and at its distance from A.
TEST_P (DemoAnswerListening, AnswersTheNotesPlayedInsideTheSegment)
{
    prepareWith (GetParam().transcriber);
    ASSERT_TRUE (processor->loadReference (recording));
    ASSERT_TRUE (processor->demoAnswer.waitUntilSettled (settleMs));
    const auto status = processor->demoAnswer.status();
    ASSERT_EQ (status.stage, DemoAnswer::Stage::ready);
    EXPECT_EQ (status.notes, 4);
    EXPECT_FALSE (status.builtIn);

    const struct
    {
        double a, b;
    } segments[] = {{0.0, tones::melodySeconds}, {1.0, 2.7}};
    for (const auto& segment : segments)
    {
        SCOPED_TRACE (segment.a);
        const auto played = demo (segment.a, segment.b);
        const auto length = played.segmentSamples;
        const auto expected = notesInside (segment.a, segment.b);

        ASSERT_EQ (played.noteOns.size(), expected.size());
        for (size_t k = 0; k < expected.size(); ++k)
        {
            const auto& note = expected[k];
            SCOPED_TRACE (note.midiNote);
            EXPECT_EQ (played.noteOns[k].second, note.midiNote);

            const auto due = length + (std::int64_t) ((note.startSeconds - segment.a) * rate);
            const auto onset = onsetAfter (played.left, due - (std::int64_t) (0.04 * rate));
            EXPECT_GE (onset, due - 240) << "not before the note's place";
            EXPECT_LT (onset, due + (std::int64_t) (0.08 * rate)) << "within 80 ms of it";

            // The note's last quarter second, once its attack has settled.
            const auto steady = due + (std::int64_t) ((note.endSeconds - note.startSeconds - 0.27) * rate);
            const double pitch = measuredPitch (played.left, steady, (std::int64_t) (0.25 * rate));
            EXPECT_NEAR (pitch / tones::frequencyOf (note.midiNote), 1.0, GetParam().pitchTolerance) << pitch << " Hz";
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Listeners, DemoAnswerListening,
                          ::testing::Values (Listener{"knowing", tones::knowing(), 0.006},
                                             // its articulation may start a note with a scoop
                                             Listener{"transcription", &DemoAnswer::listen, 0.025}),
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

// A recording in which no notes are heard (silence) gives no answer and says why: the segment plays,
// then silence.
TEST_F (DemoAnswerTest, NoNotesGivesNoAnswerAndItsReason)
{
    const auto silence = folder.getChildFile ("silence.wav");
    ASSERT_TRUE (recordings::write (silence, recordings::Format::wav, rate, 1, 3.0, [] (int, int) { return 0.0f; }));
    prepareWith (&DemoAnswer::listen);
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
