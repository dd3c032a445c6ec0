// The transcribed performance moved toward a take: each note's breath by the level its frames lack
// against the take, less the take's own gain, and, for a take at the instrument's own scale, each note's
// end to where the take falls silent. Read back from the moved MIDI as the processor would blow it.

#include "fit/PerformanceFollow.h"
#include "engine/BreathCurve.h"
#include "transcription/TranscribedPhrase.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <deque>

namespace
{
constexpr std::array<double, 3> noteStarts{0.2, 1.2, 2.2};
constexpr double noteSeconds = 0.9;
constexpr int wheel = 100, expression = 64, velocity = 100, midiNote = 69;
// One step of expression moves the breath by the wheel's 1.23 times the velocity's 0.79, over 127.
constexpr float quantumDb = TranscribedPhrase::decibelsPerBreath * 0.008f;

TimedMidiEvent message (double seconds, int status, int data1, int data2)
{
    return {seconds, {(std::uint8_t) status, (std::uint8_t) data1, (std::uint8_t) data2}, 3};
}

// Three held A4s, each with its wheel and expression set just before it.
std::vector<TimedMidiEvent> performance()
{
    std::vector<TimedMidiEvent> events;
    for (const double start : noteStarts)
    {
        events.push_back (message (start - 0.05, 0xb0, 1, wheel));
        events.push_back (message (start - 0.05, 0xb0, 11, expression));
        events.push_back (message (start, 0x90, midiNote, velocity));
        events.push_back (message (start + noteSeconds, 0x80, midiNote, 0));
    }
    return events;
}

// The breath each note is blown with from its start: the wheel's share times the expression in force
// there times the velocity.
std::vector<float> breathOfNotes (const std::vector<TimedMidiEvent>& events)
{
    std::vector<float> breaths;
    float wheelShare = 0.0f, expressionShare = 1.0f;
    for (const auto& event : events)
    {
        const int status = event.bytes[0] & 0xf0;
        if (status == 0xb0 && event.bytes[1] == 1)
            wheelShare = BreathCurve::breath (event.bytes[2] / 127.0f, 1.0f);
        if (status == 0xb0 && event.bytes[1] == 11)
            expressionShare = event.bytes[2] / 127.0f;
        if (status == 0x90 && event.bytes[2] > 0)
            breaths.push_back (wheelShare * expressionShare * (float) event.bytes[2] / 127.0f);
    }
    return breaths;
}

std::vector<double> noteOffTimes (const std::vector<TimedMidiEvent>& events)
{
    std::vector<double> times;
    for (const auto& event : events)
        if ((event.bytes[0] & 0xf0) == 0x80)
            times.push_back (event.seconds);
    return times;
}

// Ten stable frames in each note, the take louder than the render by each note's own difference.
struct PairedFrames
{
    std::deque<analysis::HarmonicFrame> frames; // stays where it is while pairs point into it
    std::vector<fit::FramePair> pairs;

    explicit PairedFrames (const std::array<float, 3>& takeLouderDb)
    {
        for (size_t n = 0; n < noteStarts.size(); ++n)
            for (int k = 0; k < 10; ++k)
            {
                const double seconds = noteStarts[n] + 0.2 + 0.05 * k;
                auto& synth = frames.emplace_back();
                synth.seconds = seconds;
                synth.levelDb = -20.0f;
                auto& take = frames.emplace_back (synth);
                take.levelDb = -20.0f + takeLouderDb[n];
                pairs.push_back ({&take, &synth});
            }
    }
};

// A level track at 10 ms frames: each note loud from its start until it falls silent at `falls[n]`.
analysis::RecordingAnalysis levelTrack (const std::array<double, 3>& falls)
{
    analysis::RecordingAnalysis track;
    track.durationSeconds = 3.2;
    for (int k = 0; k * 0.01 < track.durationSeconds; ++k)
    {
        analysis::PitchFrame frame;
        frame.seconds = k * 0.01;
        for (size_t n = 0; n < noteStarts.size(); ++n)
            if (frame.seconds >= noteStarts[n] - 1e-9 && frame.seconds < falls[n] - 1e-9)
                frame.levelDb = -20.0f;
        track.pitch.push_back (frame);
    }
    return track;
}
} // namespace

// A take whose own gain is 4 dB above the render is not followed for that gain: only the note that
// stands 6 dB further out is blown harder, by the 6 dB the voice's 20 dB per unit of breath asks for.
TEST (PerformanceFollow, EachNoteIsBlownByWhatItLacksBeyondTheTakesOwnGain)
{
    const auto events = performance();
    fit::PerformanceFollow follow (events);
    EXPECT_TRUE (follow.movesNothing());
    EXPECT_EQ (follow.apply (events, 1.0f).size(), events.size());

    const PairedFrames paired ({4.0f, 4.0f, 10.0f});
    follow.follow ({}, {}, paired.pairs, fit::TakeLevel::ownGain);
    EXPECT_FALSE (follow.movesNothing());

    const auto before = breathOfNotes (events), after = breathOfNotes (follow.apply (events, 1.0f));
    ASSERT_EQ (after.size(), before.size());
    const std::array<float, 3> expectedRiseDb{0.0f, 0.0f, 6.0f};
    for (size_t n = 0; n < before.size(); ++n)
    {
        SCOPED_TRACE (n);
        EXPECT_NEAR (TranscribedPhrase::decibelsPerBreath * (after[n] - before[n]), expectedRiseDb[n],
                     quantumDb);
    }
    EXPECT_EQ (noteOffTimes (follow.apply (events, 1.0f)), noteOffTimes (events))
        << "a take's own ends stand";

    follow.reset();
    EXPECT_TRUE (follow.movesNothing());
    EXPECT_EQ (breathOfNotes (follow.apply (events, 1.0f)), before);
}

// A render of the instrument itself: every note is followed by its whole difference, and a note the take
// lets go early ends early, by the render's own lag between a key's release and its fall.
TEST (PerformanceFollow, AnInstrumentTakesLevelsAndEndsAreFollowedWhole)
{
    const auto events = performance();
    fit::PerformanceFollow follow (events);
    const PairedFrames paired ({2.0f, 4.0f, 8.0f});
    const double lag = 0.05;
    const auto heard = levelTrack (
        {noteStarts[0] + 0.7, noteStarts[1] + noteSeconds + lag, noteStarts[2] + noteSeconds + lag});
    const auto played = levelTrack ({noteStarts[0] + noteSeconds + lag, noteStarts[1] + noteSeconds + lag,
                                     noteStarts[2] + noteSeconds + lag});
    follow.follow (heard, played, paired.pairs, fit::TakeLevel::instrumentScale);

    const auto moved = follow.apply (events, 1.0f);
    const auto before = breathOfNotes (events), after = breathOfNotes (moved);
    const std::array<float, 3> expectedRiseDb{2.0f, 4.0f, 8.0f};
    for (size_t n = 0; n < before.size(); ++n)
    {
        SCOPED_TRACE (n);
        EXPECT_NEAR (TranscribedPhrase::decibelsPerBreath * (after[n] - before[n]), expectedRiseDb[n],
                     quantumDb);
    }
    const auto ends = noteOffTimes (moved);
    ASSERT_EQ (ends.size(), 3u);
    EXPECT_NEAR (ends[0], noteStarts[0] + 0.7 - lag, 0.011);
    EXPECT_NEAR (ends[1], noteStarts[1] + noteSeconds, 0.011);
    EXPECT_NEAR (ends[2], noteStarts[2] + noteSeconds, 0.011);
}
