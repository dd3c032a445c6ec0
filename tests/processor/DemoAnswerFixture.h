#pragma once

// The demo answering a recording other than the one its built-in phrase was written for: a processor
// that loads a recording, waits for its answer and plays the demo over a segment, and the one check
// every transcriber must pass (the notes inside the segment, at their pitches and places). The
// processor's tests run it with a stand-in that knows the notes; the transcription's with the real one.

#include "PitchEstimate.h"
#include "ProcessorFixture.h"
#include "TestFolder.h"
#include "TonePhrase.h"

#include <algorithm>
#include <cstdlib>

inline constexpr double rate = 48000.0;
inline constexpr int settleMs = 60000;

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

inline double measuredPitch (const std::vector<float>& x, std::int64_t from, std::int64_t count)
{
    return autocorrelationPitch (x.data() + from, (int) count, rate);
}

// Where a note starts sounding, from `from` on: the first 5 ms frame whose level rises to half again the
// frame before it and past a twentieth of the loudest, so a release dying away never counts.
inline std::int64_t onsetAfter (const std::vector<float>& x, std::int64_t from)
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
inline std::vector<tones::Note> notesInside (double a, double b)
{
    std::vector<tones::Note> inside;
    for (const auto& n : tones::melody)
        if (n.startSeconds >= a && n.startSeconds <= b)
            inside.push_back (n);
    return inside;
}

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
