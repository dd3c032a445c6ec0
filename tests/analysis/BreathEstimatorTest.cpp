// The breath read from a take's tone, against the voice itself: its tone model beside what the voice
// plays, and phrases the voice plays at known breaths, recorded at levels from 20 dB down to 6 dB up.

#include "analysis/BreathEstimator.h"
#include "analysis/RecordingAnalyser.h"
#include "voice/ReedBoreVoice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
struct Blown
{
    int midiNote;
    double start, end;
    float breath;
};

// The voice alone playing detached notes with a quick attack, each at its own breath (velocity 1), times
// a recording gain.
std::vector<float> play (const std::vector<Blown>& notes, double rate, float gainDb, double seconds)
{
    ReedBoreVoice voice;
    voice.prepare (rate);
    voice.settings.attackMs = 60.0f;
    voice.settings.attackCurve = 0.0f;
    voice.settings.scoopCents = 0.0f;
    std::vector<float> out ((size_t) (seconds * rate), 0.0f);
    size_t done = 0;
    const auto renderTo = [&] (double t)
    {
        const auto until = std::min (out.size(), (size_t) (t * rate));
        if (until > done)
            voice.render (out.data() + done, (int) (until - done));
        done = std::max (done, until);
    };
    for (const auto& note : notes)
    {
        renderTo (note.start);
        voice.breathInput = note.breath;
        voice.noteOn (note.midiNote, 1.0f);
        renderTo (note.end);
        voice.noteOff (note.midiNote);
    }
    renderTo (seconds);
    const auto gain = (float) std::pow (10.0, gainDb / 20.0);
    for (auto& sample : out)
        sample *= gain;
    return out;
}
} // namespace

// The model is the voice's tone: a voice held without its partials' wander plays every harmonic at the
// level the model gives, across breath, register and rate. The voice's level wanders under any player,
// and the level it wanders to is blown as that much breath.
TEST (BreathEstimatorTest, TheModelIsTheVoicesOwnTone)
{
    for (const double rate : {44100.0, 96000.0})
        for (const int midiNote : {50, 69, 84})
            for (const float breath : {0.3f, 0.8f, 1.4f})
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, note " << midiNote << ", breath " << breath);
                ReedBoreVoice voice;
                voice.prepare (rate);
                voice.settings.partialJitter = 0.0f;
                voice.breathInput = breath;
                voice.noteOn (midiNote, 1.0f);
                std::vector<float> out ((size_t) (2.0 * rate)); // past the onset's brightness
                voice.render (out.data(), (int) out.size());
                const auto state = voice.getState();
                const float wandered = breath + state.levelJitter / 20.0f;
                const auto model =
                    analysis::BreathEstimator::heldHarmonicsDb (state.frequencyHz, wandered, 0.0f, rate);
                for (int h = 0; h < analysis::numHarmonics; ++h)
                {
                    const double played = 20.0 * std::log10 (std::abs ((double) state.partialAmp[(size_t) h]) + 1e-12);
                    if ((float) (h + 1) * state.frequencyHz >= 0.45 * rate)
                    {
                        EXPECT_EQ (model[(size_t) h], analysis::BreathEstimator::absentDb);
                        continue;
                    }
                    EXPECT_NEAR (model[(size_t) h], played, 0.05) << "harmonic " << h + 1;
                }
            }
}

// Soft and loud phrases at 48 and 96 kHz, recorded at any level: each note's breath comes back, and the
// recording's gain moves the level where no breath lies, never the breath.
TEST (BreathEstimatorTest, EachNotesBreathComesBackWhateverTheRecordingLevel)
{
    const struct
    {
        const char* what;
        std::vector<float> breaths;
        double rate;
    } phrases[] = {
        {"soft", {0.35f, 0.45f, 0.3f, 0.5f, 0.4f, 0.35f}, 48000.0},
        {"loud", {1.2f, 1.35f, 1.1f, 1.4f, 1.25f, 1.3f}, 48000.0},
        {"from soft to loud", {0.3f, 0.5f, 0.7f, 0.9f, 1.1f, 1.3f}, 96000.0},
    };
    const int melody[] = {60, 64, 67, 72, 62, 69};
    for (const auto& phrase : phrases)
    {
        std::vector<Blown> notes;
        for (size_t i = 0; i < phrase.breaths.size(); ++i)
            notes.push_back ({melody[i], 0.3 + 1.0 * (double) i, 0.3 + 1.0 * (double) i + 0.8, phrase.breaths[i]});
        std::vector<float> firstBreaths;
        float firstLevel = 0.0f;
        for (const float gainDb : {0.0f, -20.0f, 6.0f})
        {
            SCOPED_TRACE (testing::Message() << phrase.what << ", recorded at " << gainDb << " dB");
            const auto take = play (notes, phrase.rate, gainDb, 0.3 + 1.0 * (double) notes.size() + 0.5);
            const auto heard =
                analysis::RecordingAnalyser::analyse (analysis::MonoRecording::fromSamples (take, phrase.rate));
            ASSERT_EQ (heard.notes.size(), notes.size());
            const auto estimate = analysis::BreathEstimator::estimate (heard);
            ASSERT_TRUE (estimate.found);
            for (size_t n = 0; n < notes.size(); ++n)
                EXPECT_NEAR (estimate.breath[n], notes[n].breath, 0.05) << "note " << n;
            if (gainDb == 0.0f)
            {
                firstBreaths = estimate.breath;
                firstLevel = estimate.levelAtNoBreathDb;
                continue;
            }
            // The same take louder or quieter is the same playing (20 dB down, a soft note's faintest
            // partials fall under the analysis's floor and take no part).
            for (size_t n = 0; n < notes.size(); ++n)
                EXPECT_NEAR (estimate.breath[n], firstBreaths[n], 0.02) << "note " << n;
            EXPECT_NEAR (estimate.levelAtNoBreathDb - firstLevel, gainDb, 0.2);
        }
    }
}

TEST (BreathEstimatorTest, ATakeWithoutAToneToReadFindsNothing)
{
    analysis::RecordingAnalysis silent;
    silent.sampleRate = 48000.0;
    EXPECT_FALSE (analysis::BreathEstimator::estimate (silent).found);
    analysis::AnalysedNote note;
    note.startSeconds = 0.0, note.endSeconds = 0.05;
    silent.notes.push_back (note); // a note too short for a spectrum
    const auto estimate = analysis::BreathEstimator::estimate (silent);
    EXPECT_FALSE (estimate.found);
    ASSERT_EQ (estimate.breath.size(), 1u);
    EXPECT_LT (estimate.breath[0], 0.0f);
}
