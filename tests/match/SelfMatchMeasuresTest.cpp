// What the match measures of the instrument against its own renders, where the answer is known: the same
// notes blown the same way whatever level the take was recorded at, at the take's own level.

#include "SelfMatchPhrases.h"
#include "TestFolder.h"
#include "analysis/RecordingAnalyser.h"
#include "match/MatchComparison.h"
#include "match/MatchRun.h"
#include "engine/BreathCurve.h"
#include "transcription/TranscribedPhrase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
// The level a note is held at: the median over [from, to) seconds of the RMS of 10 ms frames, in dB,
// which neither the rise of the attack nor the fall of the release moves.
double heldLevelDb (const std::vector<float>& samples, double rate, double from, double to)
{
    const auto frame = (size_t) std::lround (0.01 * rate);
    std::vector<double> levels;
    for (auto first = (size_t) std::max (0.0, from * rate); first + frame <= std::min (samples.size(), (size_t) (to * rate));
         first += frame)
    {
        double sum = 0.0;
        for (size_t i = first; i < first + frame; ++i)
            sum += (double) samples[i] * samples[i];
        levels.push_back (10.0 * std::log10 (sum / (double) frame + 1e-30));
    }
    if (levels.empty())
        return -300.0;
    std::nth_element (levels.begin(), levels.begin() + (std::ptrdiff_t) (levels.size() / 2), levels.end());
    return levels[levels.size() / 2];
}

std::vector<float> readMono (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> buffer (1, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, false);
    return {buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples()};
}

// The harmonics a note holds clear of the noise in most of its frames.
std::array<bool, analysis::numHarmonics> heldClear (const analysis::RecordingAnalysis& a, int note)
{
    std::array<int, analysis::numHarmonics> clearFrames{};
    int frames = 0;
    for (const auto& frame : a.frames)
        if (frame.noteIndex == note)
        {
            ++frames;
            const auto clear = match::MatchComparison::clearOfNoise (frame, a.sampleRate);
            for (size_t h = 0; h < clear.size(); ++h)
                clearFrames[h] += clear[h] ? 1 : 0;
        }
    std::array<bool, analysis::numHarmonics> held{};
    for (size_t h = 0; h < held.size(); ++h)
        held[h] = frames > 0 && 2 * clearFrames[h] > frames;
    return held;
}
} // namespace

// Every phrase of the table through the whole match, printed as a table beside each phrase: the answer's
// held level against the take's note by note (median and worst), the spectral error at the take's level,
// the harmonic 1-12 furthest off on notes longer than 0.3 s, and the listener's tone distance. The
// answer plays the take's own notes on the take's own instrument: its level holds note by note, and its
// tone harmonic by harmonic.
TEST (SelfMatchMeasuresTest, WhatTheMatchMeasuresOfEachPhrase)
{
    constexpr double longNoteSeconds = 0.3;
    constexpr int checkedHarmonics = 12;
    // The whole answer stands at the take's level; a note's held level strays by up to 1.3 dB where a
    // note of a fifth of a second is struck from silence or in the ring of the last through a slow
    // attack, whose envelope the transcription can only model, and a harmonic by up to 1.9 dB where
    // a swell is followed in steps.
    constexpr double medianLevelToleranceDb = 0.3;
    constexpr double noteLevelToleranceDb = 1.5;
    constexpr double harmonicToleranceDb = 2.0;
    constexpr double spectralErrorTolerance = 0.02;

    const auto folder = uniqueTemporaryPath ("tolvo-self-measures");
    ASSERT_TRUE (folder.createDirectory());
    std::printf ("| phrase | answer level vs take: median, worst note | level-matched spectral error | worst "
                 "harmonic 1-12 | tone distance |\n");
    for (const auto& phrase : selfmatch::phrases())
    {
        SCOPED_TRACE (phrase.name);
        const auto samples = phrase.render();
        ASSERT_FALSE (samples.empty());
        const auto take = folder.getChildFile ("take.wav");
        ASSERT_TRUE (selfmatch::writeTake (take, samples, phrase.sampleRate));
        MatchRequest request;
        request.recording = take;
        request.outputFolder = folder.getChildFile ("report");
        const auto outcome = MatchRun::run (request);
        ASSERT_EQ (outcome.error, "");
        const auto report = juce::JSON::parse (request.outputFolder.getChildFile (MatchRun::reportDataName));
        const auto answer = readMono (request.outputFolder.getChildFile (MatchRun::synthName));
        ASSERT_FALSE (answer.empty());
        const double answerRate = report["synth"]["sampleRate"];

        // Each played note's held level, in the take and in the answer.
        std::vector<double> differences;
        for (const auto& note : phrase.notes)
            differences.push_back (heldLevelDb (answer, answerRate, note.startSeconds, note.endSeconds) -
                                   heldLevelDb (samples, phrase.sampleRate, note.startSeconds, note.endSeconds));
        for (size_t i = 0; i < differences.size(); ++i)
            EXPECT_LE (std::abs (differences[i]), noteLevelToleranceDb)
                << "note " << i << " (" << phrase.notes[i].midiNote << " at " << phrase.notes[i].startSeconds << " s)";
        const double worstLevel = *std::max_element (differences.begin(), differences.end(),
                                                     [] (double a, double b) { return std::abs (a) < std::abs (b); });
        std::nth_element (differences.begin(), differences.begin() + (std::ptrdiff_t) (differences.size() / 2),
                          differences.end());
        const double medianLevel = differences[differences.size() / 2];
        EXPECT_LE (std::abs (medianLevel), medianLevelToleranceDb);

        const auto heard =
            analysis::RecordingAnalyser::analyse (analysis::MonoRecording::fromSamples (samples, phrase.sampleRate));
        double worstHarmonic = 0.0;
        const auto& notes = report["notes"];
        for (int n = 0; n < notes.size() && n < (int) heard.notes.size(); ++n)
        {
            const auto& note = heard.notes[(size_t) n];
            if (note.endSeconds - note.startSeconds <= longNoteSeconds)
                continue;
            const auto clear = heldClear (heard, n);
            for (int h = 0; h < checkedHarmonics; ++h)
            {
                const auto& value = notes[n]["harmonicDb"][h];
                if (clear[(size_t) h] && !value.isVoid() && std::abs ((double) value) > std::abs (worstHarmonic))
                    worstHarmonic = value;
            }
        }
        EXPECT_LE (std::abs (worstHarmonic), harmonicToleranceDb);
        EXPECT_LE ((double) report["take"]["levelMatchedSpectralError"], spectralErrorTolerance);
        std::printf ("| %s | %+.2f dB, %+.2f dB | %.4f | %+.2f dB | %.2f dB |\n", phrase.name.c_str(), medianLevel,
                     worstLevel, (double) report["take"]["levelMatchedSpectralError"], worstHarmonic,
                     (double) report["take"]["toneDistanceDb"]);
    }
    folder.deleteRecursively();
}

// A soft take recorded louder or quieter is the same playing: the same breath on every note, and only the
// master level that plays it at the take's level moves, by the recording's gain.
TEST (SelfMatchMeasuresTest, ASoftTakeIsAnsweredAtTheSameBreathWhateverItsLevel)
{
    // The most breath each note is blown with: the wheel through the breath curve, times expression and
    // velocity.
    const auto breaths = [] (const std::vector<TimedMidiEvent>& events)
    {
        // The controllers set for the next note at its instant are that note's, not this one's.
        const auto isNoteOn = [] (const TimedMidiEvent& e)
        { return (e.bytes[0] & 0xf0) == 0x90 && e.bytes[2] > 0 && e.bytes[1] >= lowestPlayingNote; };
        std::vector<double> onsets;
        for (const auto& e : events)
            if (isNoteOn (e))
                onsets.push_back (e.seconds);
        std::vector<float> values;
        int wheel = 0, expression = 127, velocity = 0;
        for (const auto& e : events)
        {
            const int type = e.bytes[0] & 0xf0;
            if (type == 0xb0 && e.bytes[1] == 1)
                wheel = e.bytes[2];
            else if (type == 0xb0 && e.bytes[1] == 11)
                expression = e.bytes[2];
            else if (isNoteOn (e))
            {
                velocity = e.bytes[2];
                values.push_back (0.0f);
            }
            if (!values.empty() && (values.size() == onsets.size() || e.seconds < onsets[values.size()]))
                values.back() = std::max (values.back(), BreathCurve::breath ((float) wheel / 127.0f,
                                                                              (float) expression / 127.0f) *
                                                             (float) velocity / 127.0f);
        }
        return values;
    };
    std::vector<float> firstBreaths;
    float firstLevel = 0.0f;
    for (const float gainDb : {0.0f, -20.0f, -8.0f, 6.0f})
    {
        SCOPED_TRACE (gainDb);
        selfmatch::PhraseBuilder b ("soft", 100.0);
        b.articulation ("Short").articulation ("Off").breath (25, 110).gain (gainDb);
        for (const int n : {64, 67, 71, 72, 69, 65, 62, 60})
            b.note (n, 1.0, 0.85, 90);
        const auto phrase = b.build();
        const auto heard = analysis::RecordingAnalyser::analyse (
            analysis::MonoRecording::fromSamples (phrase.render(), phrase.sampleRate));
        const auto played = breaths (TranscribedPhrase::events (heard, TranscribedPhrase::Dynamics::fromTone));
        const float level = TranscribedPhrase::outputLevelDb (heard);

        if (gainDb == 0.0f)
        {
            firstBreaths = played;
            firstLevel = level;
            // Blown softly, as it was: the wheel at 25 of 127 and velocity 90 blow about 0.39.
            ASSERT_EQ (played.size(), phrase.notes.size());
            for (const float breath : played)
                EXPECT_NEAR (breath, BreathCurve::breath (25.0f / 127.0f, 110.0f / 127.0f) * 90.0f / 127.0f, 0.1);
            continue;
        }
        ASSERT_EQ (played.size(), firstBreaths.size());
        for (size_t i = 0; i < played.size(); ++i)
            EXPECT_NEAR (played[i], firstBreaths[i], 0.03) << "note " << i; // 0.6 dB of level
        EXPECT_NEAR (level - firstLevel, gainDb, 0.3);
    }
}
