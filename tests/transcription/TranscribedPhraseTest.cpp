// A transcription played back through the processor: the notes sound at their pitches, and the level
// follows the contour that was heard, measured from the rendered signal.

#include "transcription/TranscribedPhrase.h"
#include "PitchEstimate.h"
#include "ProcessorFixture.h"
#include "engine/KeyswitchTable.h"

#include <cmath>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 480;

// A note heard from `start` to `end` with its level in dB every 10 ms given by `level(t)`, t in seconds
// from the note's start.
template <typename Level>
analysis::AnalysedNote heardNote (int midiNote, double start, double end, bool legato, Level level)
{
    analysis::AnalysedNote note;
    note.midiNote = midiNote;
    note.startSeconds = start;
    note.endSeconds = end;
    note.releaseSeconds = end;
    note.velocity = 90;
    note.legato = legato;
    note.attackSeconds = 0.05f; // "Short"
    for (double t = 0.0; start + t < end; t += analysis::hopSeconds)
        note.loudnessDb.push_back (level (t));
    return note;
}

double frequencyOf (int midiNote, double a4)
{
    return a4 * std::pow (2.0, (midiNote - 69) / 12.0);
}

class TranscribedPhraseTest : public ProcessorFixture
{
protected:
    // Plays the events through the processor with the room off; returns the left channel.
    std::vector<float> play (const std::vector<TimedMidiEvent>& events, float a4, double seconds)
    {
        prepare (rate, blockSize);
        setParameter ("room", 0.0f);
        setParameter ("a4", a4);
        std::vector<float> out;
        size_t next = 0;
        const auto total = (std::int64_t) (seconds * rate);
        for (std::int64_t start = 0; start < total; start += blockSize)
        {
            while (next < events.size() &&
                   (std::int64_t) std::llround (events[next].seconds * rate) < start + blockSize)
            {
                const auto& e = events[next++];
                const auto at = (int) std::max<std::int64_t> (0, std::llround (e.seconds * rate) - start);
                midi.addEvent (e.bytes, e.size, at);
            }
            run (blockSize);
            out.insert (out.end(), audio.getReadPointer (0), audio.getReadPointer (0) + blockSize);
        }
        return out;
    }

    static double levelDb (const std::vector<float>& signal, double from, double to)
    {
        double sum = 0.0;
        const auto a = (size_t) (from * rate), b = (size_t) (to * rate);
        for (size_t i = a; i < b; ++i)
            sum += (double) signal[i] * signal[i];
        return 10.0 * std::log10 (sum / (double) (b - a) + 1e-20);
    }
};
} // namespace

TEST_F (TranscribedPhraseTest, NotesSoundAtTheirPitchesAndTheLevelFollowsTheHeardContour)
{
    analysis::RecordingAnalysis heard;
    heard.a4Hz = 442.0;
    // A loud held note, a legato step to a note 9 dB softer, then after a rest a crescendo of 12 dB.
    heard.notes.push_back (heardNote (62, 0.2, 1.2, false, [] (double) { return -20.0f; }));
    heard.notes.push_back (heardNote (65, 1.2, 2.2, true, [] (double) { return -29.0f; }));
    heard.notes.push_back (heardNote (
        69, 2.5, 4.0, false, [] (double t) { return (float) (-32.0 + 12.0 * std::min (t / 1.5, 1.0)); }));

    const auto events = TranscribedPhrase::events (heard);
    ASSERT_FALSE (events.empty());
    EXPECT_FLOAT_EQ (TranscribedPhrase::tuningA4 (heard), 442.0f);
    const auto signal = play (events, TranscribedPhrase::tuningA4 (heard), 4.3);

    // Pitches, in the settled middle of each note (autocorrelation over 0.2 s).
    for (const auto& note : heard.notes)
    {
        SCOPED_TRACE (note.midiNote);
        const double middle = 0.5 * (note.startSeconds + note.endSeconds);
        const auto from = (size_t) ((middle - 0.1) * rate);
        const double measured = autocorrelationPitch (signal.data() + from, (int) (0.2 * rate), rate);
        EXPECT_NEAR (1200.0 * std::log2 (measured / frequencyOf (note.midiNote, 442.0)), 0.0, 10.0);
    }

    // The level, in 100 ms windows past each attack, against the heard level: one offset for the
    // whole take (the recording's gain is its own), within a few dB everywhere.
    struct Window
    {
        double from, heardDb;
    };
    std::vector<Window> windows;
    for (const auto& note : heard.notes)
        for (double t = note.startSeconds + 0.25; t + 0.1 <= note.endSeconds - 0.05; t += 0.1)
        {
            const auto frame = (size_t) ((t + 0.05 - note.startSeconds) / analysis::hopSeconds);
            windows.push_back ({t, note.loudnessDb[std::min (frame, note.loudnessDb.size() - 1)]});
        }
    std::vector<double> offsets;
    for (const auto& w : windows)
        offsets.push_back (levelDb (signal, w.from, w.from + 0.1) - w.heardDb);
    auto sorted = offsets;
    std::sort (sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    for (size_t i = 0; i < windows.size(); ++i)
    {
        SCOPED_TRACE (windows[i].from);
        EXPECT_NEAR (offsets[i], median, 3.0);
    }
}

TEST_F (TranscribedPhraseTest, ArticulationKeyswitchesFollowWhatWasHeard)
{
    analysis::RecordingAnalysis heard;
    auto plain = heardNote (60, 0.5, 1.0, false, [] (double) { return -20.0f; });
    auto slowVibrato = plain, fastVibrato = plain, trilled = plain, swelled = plain;
    slowVibrato.startSeconds = 1.5, slowVibrato.hasVibrato = true, slowVibrato.vibratoRateHz = 4.0f;
    fastVibrato.startSeconds = 2.5, fastVibrato.hasVibrato = true, fastVibrato.vibratoRateHz = 5.5f;
    trilled.startSeconds = 3.5, trilled.trillSemitones = 1;
    swelled.startSeconds = 4.5, swelled.attackSeconds = 0.6f;
    for (auto* note : {&slowVibrato, &fastVibrato, &trilled, &swelled})
        note->endSeconds = note->releaseSeconds = note->startSeconds + 0.5;
    heard.notes = {plain, slowVibrato, fastVibrato, trilled, swelled};

    const auto events = TranscribedPhrase::events (heard);
    // The keyswitches sounding at each note's start.
    const auto keyswitchesAt = [&] (double seconds)
    {
        std::vector<std::string> names;
        for (const auto& e : events)
            if (std::abs (e.seconds - seconds) < 1e-9 && (e.bytes[0] & 0xf0) == 0x90)
                if (const auto* row = findKeyswitch (e.bytes[1]))
                    names.push_back (row->name);
        return names;
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ (keyswitchesAt (0.0), (Names{"Continuous"}));
    EXPECT_EQ (keyswitchesAt (0.5), (Names{"Short", "Off", "No trill"}));
    EXPECT_EQ (keyswitchesAt (1.5), (Names{"Auto"}));
    EXPECT_EQ (keyswitchesAt (2.5), (Names{"Fast"}));
    EXPECT_EQ (keyswitchesAt (3.5), (Names{"Off", "Trill +1"}));
    // The trill stops where its note is let go, so it does not trill on through the release.
    EXPECT_EQ (keyswitchesAt (4.0), (Names{"No trill"}));
    EXPECT_EQ (keyswitchesAt (4.5), (Names{"Swell"}));

    // Every note-on has its note-off, and the events run in time order.
    int held = 0;
    for (size_t i = 0; i < events.size(); ++i)
    {
        if (i > 0)
        {
            EXPECT_LE (events[i - 1].seconds, events[i].seconds);
        }
        const auto type = events[i].bytes[0] & 0xf0;
        if (events[i].bytes[1] >= lowestPlayingNote && type == 0x90)
            ++held;
        if (events[i].bytes[1] >= lowestPlayingNote && type == 0x80)
            --held;
    }
    EXPECT_EQ (held, 0);
    EXPECT_TRUE (TranscribedPhrase::events (analysis::RecordingAnalysis{}).empty());
}
