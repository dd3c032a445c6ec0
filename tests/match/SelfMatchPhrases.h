#pragma once

// Phrases the instrument plays for the match to hear, each with what was played (the ground truth the
// analysis must find in the render) and how the take is made: tuning, sample rate and a gain laid on the
// render, as a recording's level is its own. Shared by the tests of the hearing, the measures and the
// fit; built and rendered on the test's own thread.

#include "io/MidiFileReader.h"
#include "analysis/RecordingAnalysis.h"
#include "match/PerformanceRenderer.h"
#include "engine/KeyswitchTable.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace selfmatch
{
// One note as the player meant it: a legato note starts where its key goes down under the last one, a
// trilled note is one note on its lower pitch.
struct PlayedNote
{
    int midiNote = 60;
    double startSeconds = 0.0;
    double endSeconds = 0.0; // where its key goes up
    bool legato = false;
    int trillSemitones = 0;
};

struct Phrase
{
    std::string name;
    std::vector<TimedMidiEvent> events; // sorted by time
    std::vector<PlayedNote> notes;
    double seconds = 0.0; // the render's length, the last note's tail included
    float a4Hz = 446.0f;
    double sampleRate = 48000.0;
    float gainDb = 0.0f; // laid on the render: the take's recording level

    // The take as a recording would hold it: the instrument's render (room off) times the gain.
    std::vector<float> render() const
    {
        PerformanceRenderer::Request request;
        request.events = &events;
        request.a4Hz = a4Hz;
        request.sampleRate = sampleRate;
        request.seconds = seconds;
        std::string error;
        auto samples = PerformanceRenderer::render (request, error).value_or (std::vector<float>{});
        const auto gain = (float) std::pow (10.0, gainDb / 20.0);
        for (auto& sample : samples)
            sample *= gain;
        return samples;
    }
};

// Writes a take as 32-bit float, so a take scaled above full scale keeps its peaks.
inline bool writeTake (const juce::File& file, const std::vector<float>& samples, double sampleRate)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (!stream->openedOk())
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, 1, 32, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    const float* channels[] = {samples.data()};
    return writer->writeFromFloatArrays (channels, 1, (int) samples.size()) && writer->flush();
}

// Writes a phrase as a player would play it, beat by beat at a tempo: keyswitches, breath on the mod
// wheel and expression, notes detached, legato or trilled, and swells of either controller.
class PhraseBuilder
{
public:
    PhraseBuilder (std::string name, double bpm) : beatSeconds (60.0 / bpm) { phrase.name = std::move (name); }

    PhraseBuilder& a4 (float hz)
    {
        phrase.a4Hz = hz;
        return *this;
    }
    PhraseBuilder& rate (double sampleRate)
    {
        phrase.sampleRate = sampleRate;
        return *this;
    }
    PhraseBuilder& gain (float db)
    {
        phrase.gainDb = db;
        return *this;
    }
    // Any keyswitch by its name ("Short", "Fast", "Trill +1" ...), from the next note on.
    PhraseBuilder& articulation (const char* name)
    {
        add (std::max (0.0, now - 0.002), noteOn, noteOfKeyswitch (name), 127);
        return *this;
    }
    // The mod wheel and expression (0..127) from now on.
    PhraseBuilder& breath (int wheel, int expression = 127)
    {
        add (now, controlChange, modWheel, wheel);
        add (now, controlChange, expressionController, expression);
        return *this;
    }
    // A detached note lasting `share` of its beats, the rest of them silent.
    PhraseBuilder& note (int midiNote, double beats, double share = 0.8, int velocity = 100)
    {
        const double length = beats * beatSeconds * share;
        press (midiNote, now, now + length, velocity, false, 0);
        now += beats * beatSeconds;
        return *this;
    }
    // A note whose key goes down 10 ms before the last note's key goes up (the voice glides to it).
    // The last note is held to here: call after a note with share 1 or another legato note.
    PhraseBuilder& legato (int midiNote, double beats, int velocity = 100)
    {
        if (!phrase.notes.empty())
            extendLastTo (now + overlapSeconds);
        press (midiNote, now, now + beats * beatSeconds, velocity, !phrase.notes.empty(), 0);
        now += beats * beatSeconds;
        return *this;
    }
    // A note trilled 1 or 2 semitones up for all its length, then the trill off again.
    PhraseBuilder& trill (int midiNote, int semitones, double beats, double share = 0.9)
    {
        articulation (semitones == 1 ? "Trill +1" : "Trill +2");
        const double length = beats * beatSeconds * share;
        press (midiNote, now, now + length, 100, false, semitones);
        add (now + length + 0.005, noteOn, noteOfKeyswitch ("No trill"), 127);
        now += beats * beatSeconds;
        return *this;
    }
    // A controller (1 wheel, 11 expression) moved in a straight line over the next `beats`, from where
    // the phrase is now; the time does not move on.
    PhraseBuilder& swell (int controller, int from, int to, double beats)
    {
        const double span = beats * beatSeconds;
        const int steps = std::max (1, (int) std::lround (span / swellStepSeconds));
        for (int i = 0; i <= steps; ++i)
            add (now + span * i / steps, controlChange, controller,
                 (int) std::lround (from + (to - from) * (double) i / steps));
        return *this;
    }
    PhraseBuilder& rest (double beats)
    {
        now += beats * beatSeconds;
        return *this;
    }

    Phrase build() const
    {
        auto built = phrase;
        std::stable_sort (built.events.begin(), built.events.end(),
                          [] (const TimedMidiEvent& a, const TimedMidiEvent& b) { return a.seconds < b.seconds; });
        double end = 0.0;
        for (const auto& n : built.notes)
            end = std::max (end, n.endSeconds);
        built.seconds = end + tailSeconds;
        return built;
    }

    static constexpr int modWheel = 1;
    static constexpr int expressionController = 11;

private:
    static constexpr int noteOn = 0x90, noteOff = 0x80, controlChange = 0xb0;
    static constexpr double overlapSeconds = 0.01;
    static constexpr double swellStepSeconds = 0.02;
    static constexpr double tailSeconds = 1.2; // the voice's release, then quiet

    static int noteOfKeyswitch (const char* name)
    {
        for (const auto& row : keyswitchTable)
            if (std::string (row.name) == name)
                return row.note;
        return 0;
    }

    void add (double seconds, int status, int data1, int data2)
    {
        phrase.events.push_back (
            {seconds, {(std::uint8_t) status, (std::uint8_t) data1, (std::uint8_t) data2}, 3});
    }

    void press (int midiNote, double start, double end, int velocity, bool legato, int trill)
    {
        add (start, noteOn, midiNote, velocity);
        add (end, noteOff, midiNote, 0);
        offEvents.push_back (phrase.events.size() - 1);
        phrase.notes.push_back ({midiNote, start, end, legato, trill});
    }

    void extendLastTo (double end)
    {
        phrase.events[offEvents.back()].seconds = end;
        phrase.notes.back().endSeconds = end;
    }

    Phrase phrase;
    double beatSeconds;
    double now = 0.3;
    std::vector<size_t> offEvents;
};

// The phrases the match must hear exactly: tempi 60-200 bpm, each attack and vibrato, trills, legato
// with swells of wheel and expression, repeated notes, leaps over two octaves, A4 from 420 to 460 Hz,
// 44.1, 48 and 96 kHz, soft and loud playing, and takes recorded from 20 dB down to 6 dB up. The last was
// written after the hearing was tuned on the others, to check it on playing it had not met.
inline std::vector<Phrase> phrases()
{
    using B = PhraseBuilder;
    std::vector<Phrase> all;

    const int scale[] = {60, 62, 64, 65, 67, 69, 71, 72, 71, 69, 67, 65, 64, 62, 60, 67};
    {
        B b ("detached eighths, 120 bpm, default articulation, A4 446", 120.0);
        for (const int n : scale)
            b.note (n, 0.5);
        all.push_back (b.build());
    }
    {
        B b ("detached eighths, 120 bpm, default articulation, A4 440", 120.0);
        b.a4 (440.0f);
        for (const int n : scale)
            b.note (n, 0.5);
        all.push_back (b.build());
    }
    {
        B b ("repeated notes every 0.15 s, Short, vibrato Off", 400.0);
        b.articulation ("Short").articulation ("Off");
        for (int i = 0; i < 16; ++i)
            b.note (i < 8 ? 67 : 70, 1.0, 0.75);
        all.push_back (b.build());
    }
    {
        B b ("slow legato with wheel and expression swells, Soft, Auto", 60.0);
        b.articulation ("Soft").articulation ("Auto").breath (70, 90);
        b.swell (B::modWheel, 70, 120, 3.0).swell (B::expressionController, 90, 127, 3.0);
        b.legato (62, 1.0).legato (65, 1.0).legato (69, 1.0);
        b.swell (B::modWheel, 120, 60, 4.0).swell (B::expressionController, 127, 80, 4.0);
        b.legato (67, 1.0).legato (64, 1.0).legato (66, 1.0).legato (62, 1.5);
        all.push_back (b.build());
    }
    {
        B b ("leaps over two octaves, Swell, vibrato Off", 90.0);
        b.articulation ("Swell").articulation ("Off");
        const int leaps[] = {50, 77, 52, 79, 55, 81, 53, 78, 51, 76};
        for (const int n : leaps)
            b.note (n, 1.0, 0.85);
        all.push_back (b.build());
    }
    {
        B b ("slow tones, 60 bpm, Soft, Fast vibrato, A4 420, 44.1 kHz", 60.0);
        b.articulation ("Soft").articulation ("Fast").a4 (420.0f).rate (44100.0);
        for (const int n : {57, 64, 60, 67, 62})
            b.note (n, 1.0, 0.9);
        all.push_back (b.build());
    }
    {
        B b ("quick eighths, 200 bpm, Short, Auto, A4 460, 96 kHz", 200.0);
        b.articulation ("Short").articulation ("Auto").a4 (460.0f).rate (96000.0);
        for (const int n : scale)
            b.note (n, 0.5, 0.85);
        all.push_back (b.build());
    }
    {
        B b ("trills of a semitone and a tone among plain notes, 80 bpm, Short, Off", 80.0);
        b.articulation ("Continuous").articulation ("Short").articulation ("Off");
        b.note (65, 1.0).trill (67, 2, 2.0).note (69, 1.0).trill (64, 1, 2.0).note (60, 1.0);
        all.push_back (b.build());
    }
    {
        B b ("soft take, wheel low, recorded 20 dB down, Swell, Auto", 100.0);
        b.articulation ("Swell").articulation ("Auto").breath (30, 100).gain (-20.0f);
        for (const int n : {64, 67, 71, 72, 69, 65, 62, 60})
            b.note (n, 1.0, 0.85);
        all.push_back (b.build());
    }
    {
        B b ("loud take, full wheel, recorded 6 dB up, Short, Auto, A4 440", 140.0);
        b.articulation ("Short").articulation ("Auto").breath (127, 127).gain (6.0f).a4 (440.0f);
        for (const int n : {55, 59, 62, 67, 71, 74, 79, 74, 71, 67, 62, 59})
            b.note (n, 1.0, 0.8, 120);
        all.push_back (b.build());
    }
    {
        B b ("detached leaps struck in the ring, 160 bpm, Soft, Auto, recorded 10 dB down, 44.1 kHz", 160.0);
        b.articulation ("Soft").articulation ("Auto").gain (-10.0f).rate (44100.0);
        for (const int n : {57, 69, 60, 72, 64, 76, 62, 74})
            b.note (n, 1.0, 0.8);
        all.push_back (b.build());
    }
    return all;
}

// What a hearing of a phrase found against what was played. A take tuned a semitone away from another
// sounds the same notes a semitone apart: the tuning is known only to a semitone, and the heard notes
// are compared at the semitone the heard tuning lies nearest the played one.
struct Hearing
{
    int found = 0;             // played notes heard at their pitch, with their onset within the tolerance
    int extra = 0;             // heard notes that are none of the played ones
    int wrongJoins = 0;        // found notes heard legato where they were struck, or struck where legato
    double a4ErrorCents = 0.0; // heard tuning against played, to the nearest semitone
    std::vector<int> heardIndexOfPlayed;  // -1 where a played note was not heard
    std::vector<std::string> differences; // one line for each note missed or extra
};

inline Hearing compareWithPlayed (const Phrase& phrase, const analysis::RecordingAnalysis& heard,
                                  double onsetToleranceSeconds)
{
    Hearing result;
    const double cents = 1200.0 * std::log2 (heard.a4Hz / phrase.a4Hz);
    const auto semitones = (int) std::lround (cents / 100.0);
    result.a4ErrorCents = cents - 100.0 * semitones;

    std::vector<bool> used (heard.notes.size(), false);
    for (const auto& played : phrase.notes)
    {
        int index = -1;
        for (size_t i = 0; i < heard.notes.size() && index < 0; ++i)
        {
            const auto& note = heard.notes[i];
            if (!used[i] && note.midiNote + semitones == played.midiNote &&
                note.trillSemitones == played.trillSemitones &&
                std::abs (note.startSeconds - played.startSeconds) <= onsetToleranceSeconds)
            {
                used[i] = true;
                index = (int) i;
            }
        }
        result.heardIndexOfPlayed.push_back (index);
        result.found += index >= 0 ? 1 : 0;
        if (index >= 0 && heard.notes[(size_t) index].legato != played.legato)
        {
            ++result.wrongJoins;
            result.differences.push_back (std::string (played.legato ? "struck " : "legato ") +
                                          std::to_string (played.midiNote) + " at " +
                                          std::to_string (played.startSeconds) + " s");
        }
        if (index < 0)
            result.differences.push_back ("missed " + std::to_string (played.midiNote) + " at " +
                                          std::to_string (played.startSeconds) + " s");
    }
    for (size_t i = 0; i < heard.notes.size(); ++i)
        if (!used[i])
        {
            ++result.extra;
            const auto& note = heard.notes[i];
            result.differences.push_back ("extra " + std::to_string (note.midiNote + semitones) + " at " +
                                          std::to_string (note.startSeconds) + " to " +
                                          std::to_string (note.endSeconds) + " s");
        }
    return result;
}
} // namespace selfmatch
