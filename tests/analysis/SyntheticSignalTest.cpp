// The analysis on tones whose answers are known by construction: harmonic levels, vibrato, glides,
// trills, legato, tuning, attack time and breath-noise levels.

#include "SignalBuilder.h"
#include "analysis/HarmonicAnalyser.h"
#include "analysis/PitchTracker.h"
#include "analysis/SubharmonicCheck.h"
#include "analysis/RecordingAnalyser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

using namespace analysis;

namespace
{
constexpr double rate = 48000.0;

// Renders the tone and analyses the samples directly, with no file between. Both calls must get
// the same rate, or every pitch and time would be scaled.
RecordingAnalysis analyseTone (const signals::Tone& tone, double seconds, double sampleRate = rate)
{
    return RecordingAnalyser::analyse (
        MonoRecording::fromSamples (signals::render (tone, seconds, sampleRate), sampleRate));
}

// A frequency stepping through `notes` (MIDI numbers), `seconds` each, with no gap between them.
std::function<double (double)> steps (std::vector<double> notes, double seconds, double a4Hz = 440.0)
{
    // Captures by value, because the returned function outlives this call's parameters. `notes`
    // must not be empty, or `size() - 1` would wrap round.
    return [=] (double t)
    {
        // Times past the last step hold the last note: with seven notes of 0.3 s, t = 2.15 gives
        // index 7, which is brought back to 6.
        const auto index = std::min ((size_t) (t / seconds), notes.size() - 1);
        return signals::noteHz (notes[index], a4Hz);
    };
}

// Silence before and after, with 10 ms ramps so the edges click no onsets of their own.
std::function<double (double)> heldBetween (double from, double to)
{
    // The nearer edge sets the gain: with `from` = 0.05, t = 0.055 is 5 ms inside and gives 0.5.
    // Outside the span the distance is negative and clamps to 0.
    return [=] (double t) { return std::clamp (std::min (t - from, to - t) / 0.01, 0.0, 1.0); };
}

// Text for failure messages, so that a wrong note count shows which notes were found and where.
std::string describe (const RecordingAnalysis& a)
{
    std::ostringstream text;
    text << a.refusal << " notes:";
    for (const auto& n : a.notes)
        text << " " << n.midiNote << "@" << n.startSeconds << "-" << n.endSeconds
             << (n.legato ? " legato" : "")
             << (n.trillSemitones != 0 ? " trill " + std::to_string (n.trillSemitones) : std::string());
    return text.str();
}
} // namespace

TEST (SyntheticSignal, EachHarmonicReadsItsLevel)
{
    struct Case
    {
        double sampleRate;
        double midiNote;
    };
    for (const auto c : {Case{48000.0, 57.0}, Case{44100.0, 50.0}, Case{96000.0, 74.0}})
    {
        SCOPED_TRACE ("rate " + std::to_string (c.sampleRate) + ", note " + std::to_string (c.midiNote));
        // Levels from -8 dBFS down, uneven, as a reed's are.
        std::vector<double> levelsDb;
        // The first three levels are -8, -15.8 and -11.6 dB: every third harmonic, starting with
        // the second, is 6 dB weaker, so a reading taken from a neighbouring harmonic would miss
        // the tolerance.
        for (int k = 0; k < numHarmonics; ++k)
            levelsDb.push_back (-8.0 - 1.8 * k - (k % 3 == 1 ? 6.0 : 0.0));
        signals::Tone tone;
        tone.hz = [&] (double) { return signals::noteHz (c.midiNote); };
        tone.gain = heldBetween (0.05, 1.55);
        // Drops the default single harmonic; left in place, it would become the fundamental and
        // shift the levels below up by one harmonic.
        tone.harmonicAmplitudes.clear();
        for (const double db : levelsDb)
            tone.harmonicAmplitudes.push_back (std::pow (10.0, db / 20.0));

        const auto a = analyseTone (tone, 1.6, c.sampleRate);
        ASSERT_EQ (a.notes.size(), 1u) << describe (a);
        ASSERT_GT (a.frames.size(), 50u);
        // The levels are peak amplitudes against 1.0; RMS values would read 3 dB lower and fail.
        // Every frame is held to this, so none may come from the ramps, where the tone is weaker.
        for (int k = 0; k < numHarmonics; ++k)
            for (const auto& frame : a.frames)
                ASSERT_NEAR (frame.harmonicDb[(size_t) k], levelsDb[(size_t) k], 0.5) << "harmonic " << k + 1;
    }
}

TEST (SyntheticSignal, VibratoRateAndDepth)
{
    signals::Tone tone;
    // Swings 30 cents either side of 440 Hz, from about 432.4 to 447.7 Hz. The depth expected
    // below is therefore the distance from the centre, not the 60 cents from bottom to top. The
    // swing stays within half a semitone of A4, so the note number must not change.
    tone.hz = [] (double t)
    { return 440.0 * std::pow (2.0, 30.0 * std::sin (2.0 * std::numbers::pi * 5.5 * t) / 1200.0); };
    tone.gain = heldBetween (0.05, 2.95);
    tone.harmonicAmplitudes = signals::reedHarmonics();
    const auto a = analyseTone (tone, 3.0);

    ASSERT_EQ (a.notes.size(), 1u) << describe (a);
    const auto& note = a.notes[0];
    EXPECT_EQ (note.midiNote, 69);
    EXPECT_TRUE (note.hasVibrato);
    EXPECT_NEAR (note.vibratoRateHz, 5.5, 0.2);
    EXPECT_NEAR (note.vibratoDepthCents, 30.0, 5.0);
}

TEST (SyntheticSignal, SteadyToneHasNoVibrato)
{
    signals::Tone tone;
    tone.hz = [] (double) { return 440.0; };
    tone.gain = heldBetween (0.05, 1.95);
    tone.harmonicAmplitudes = signals::reedHarmonics();
    const auto a = analyseTone (tone, 2.0);
    ASSERT_EQ (a.notes.size(), 1u) << describe (a);
    EXPECT_FALSE (a.notes[0].hasVibrato);
    // The depth is still reported when no vibrato is found, and has to be close to zero for a
    // steady tone.
    EXPECT_LT (a.notes[0].vibratoDepthCents, 2.0f);
}

TEST (SyntheticSignal, GlideIsAFewNotesAndNoTrill)
{
    // A4 sliding up a fifth over 1.5 s, held at both ends.
    signals::Tone tone;
    // The note number runs from 69 at 0.5 s through 72.5 at 1.25 s to 76 at 2 s.
    tone.hz = [] (double t) { return signals::noteHz (69.0 + 7.0 * std::clamp ((t - 0.5) / 1.5, 0.0, 1.0)); };
    tone.gain = heldBetween (0.05, 2.45);
    tone.harmonicAmplitudes = signals::reedHarmonics();
    const auto a = analyseTone (tone, 2.5);

    ASSERT_TRUE (a.refusal.empty()) << a.refusal;
    ASSERT_GE (a.notes.size(), 1u);
    // The slide touches eight semitones, 69 to 76; the bound leaves room for one extra split.
    EXPECT_LE (a.notes.size(), 9u) << describe (a);
    EXPECT_EQ (a.notes.front().midiNote, 69);
    EXPECT_EQ (a.notes.back().midiNote, 76);
    for (const auto& note : a.notes)
    {
        EXPECT_EQ (note.trillSemitones, 0) << describe (a);
        EXPECT_GE (note.midiNote, 69);
        EXPECT_LE (note.midiNote, 76);
    }
}

TEST (SyntheticSignal, SilenceAndNoiseAreRefused)
{
    struct Case
    {
        const char* name;
        double noiseDeviation;
    };
    // Loud noise at a deviation of 0.2 is about -14 dBFS RMS, as strong as a played note, so a
    // check on level alone could not refuse it.
    for (const auto c : {Case{"silence", 0.0}, Case{"quiet noise", 0.001}, Case{"loud noise", 0.2}})
    {
        SCOPED_TRACE (c.name);
        std::vector<float> samples ((size_t) (3.0 * rate), 0.0f);
        signals::addNoise (samples, c.noiseDeviation);
        const auto a = RecordingAnalyser::analyse (MonoRecording::fromSamples (samples, rate));
        EXPECT_TRUE (a.notes.empty()) << describe (a);
        EXPECT_NE (a.refusal.find ("no pitched content"), std::string::npos) << a.refusal;
        EXPECT_EQ (a.refusal.find ('\n'), std::string::npos);
    }
}

TEST (SyntheticSignal, TrillIsOneNote)
{
    // A4 and B4 alternating at 7 Hz (seven returns a second) for two seconds.
    signals::Tone tone;
    tone.hz = [] (double t)
    {
        // Counts half-cycles from 0.3 s, 14 a second: even ones are A4, odd ones B4. The first B4
        // comes at about 0.371 s, and the 28th half-cycle, a B4, ends at 2.3 s, where the plain A4
        // returns.
        const bool upper = t > 0.3 && t < 2.3 && std::fmod ((t - 0.3) * 14.0, 2.0) >= 1.0;
        return signals::noteHz (upper ? 71.0 : 69.0);
    };
    tone.gain = heldBetween (0.05, 2.6);
    tone.harmonicAmplitudes = signals::reedHarmonics();
    const auto a = analyseTone (tone, 2.7);

    ASSERT_EQ (a.notes.size(), 1u) << describe (a);
    EXPECT_EQ (a.notes[0].midiNote, 69);
    EXPECT_EQ (a.notes[0].trillSemitones, 2);
    EXPECT_NEAR (a.notes[0].trillRateHz, 7.0, 0.5);
    // The note has to cover the plain A4 before and after the trill too, not just the alternating
    // part.
    EXPECT_NEAR (a.notes[0].startSeconds, 0.05, 0.005);
    EXPECT_NEAR (a.notes[0].endSeconds, 2.6, 0.03);
}

TEST (SyntheticSignal, LegatoPhraseAndRepeatedNotes)
{
    // C5 D5 E5 F5 G5 slurred, 300 ms each; the G repeated with a tongue stroke (a 40 ms dip of 20 dB)
    // and no gap in pitch; then A5 tongued the same way.
    signals::Tone tone;
    // Seven steps of 0.3 s end at 2.1 s, where the gain reaches zero; the render runs on for 0.1 s
    // of silence.
    tone.hz = steps ({72, 74, 76, 77, 79, 79, 81}, 0.3);
    tone.gain = [] (double t)
    {
        // The dips are centred on the step boundaries at 1.5 s (G to G) and 1.8 s (G to A),
        // reaching 20 ms to either side. The gain of 0.1 is -20 dB, so the tone never falls silent
        // there.
        const double dip = std::abs (t - 1.5) < 0.02 || std::abs (t - 1.8) < 0.02 ? 0.1 : 1.0;
        return dip * std::clamp (std::min (t, 2.1 - t) / 0.01, 0.0, 1.0);
    };
    tone.harmonicAmplitudes = signals::reedHarmonics();
    const auto a = analyseTone (tone, 2.2);

    const int expected[] = {72, 74, 76, 77, 79, 79, 81};
    ASSERT_EQ (a.notes.size(), 7u) << describe (a);
    for (size_t i = 0; i < 7; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (a.notes[i].midiNote, expected[i]);
        EXPECT_NEAR (a.notes[i].startSeconds, 0.3 * (double) i, 0.03) << describe (a);
        // D, E, F and the first G are slurred from the note before. The first C has nothing before
        // it, and the last two notes follow a dip.
        EXPECT_EQ (a.notes[i].legato, i > 0 && i < 5) << describe (a);
    }
}

TEST (SyntheticSignal, AttackUnderARingingNoteStartsWhereItRises)
{
    // D5 let go at 0.6 s and ringing on, fading 0.43 dB a millisecond, while G5 rises linearly over
    // 20 ms from `start`: G5 starts where it lifts the level out of the ring's fade, not where the
    // detector hears it 10-45 ms later.
    for (const double start : {0.62, 0.64, 0.66})
    {
        // The later G5 starts, the deeper D5 has faded: by about 9, 17 and 26 dB at the three
        // starts.
        SCOPED_TRACE (start);
        signals::Tone ringing, next;
        ringing.hz = [] (double) { return signals::noteHz (74.0); };
        ringing.gain = [] (double t)
        { return std::clamp (t / 0.01, 0.0, 1.0) * (t < 0.6 ? 1.0 : std::exp (-(t - 0.6) / 0.02)); };
        ringing.harmonicAmplitudes = signals::reedHarmonics();
        next.hz = [] (double) { return signals::noteHz (79.0); };
        next.gain = [=] (double t) { return std::clamp ((t - start) / 0.02, 0.0, 1.0); };
        next.harmonicAmplitudes = signals::reedHarmonics();
        // A Tone follows one frequency at a time, so the overlapping notes are rendered apart and
        // added. Both renders need the same length for the indices to match.
        auto samples = signals::render (ringing, 1.4, rate);
        const auto second = signals::render (next, 1.4, rate);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] += second[i];
        const auto a = RecordingAnalyser::analyse (MonoRecording::fromSamples (samples, rate));

        ASSERT_EQ (a.notes.size(), 2u) << describe (a);
        EXPECT_EQ (a.notes[1].midiNote, 79);
        EXPECT_NEAR (a.notes[0].startSeconds, 0.0, 0.005);
        EXPECT_NEAR (a.notes[1].startSeconds, start, 0.01) << describe (a);
    }
}

TEST (SyntheticSignal, VelocityFollowsTheAttackLevel)
{
    // A sine's RMS is its amplitude / sqrt 2: notes at -12 and -32 dBFS RMS, mapped linearly from
    // -60 dB (velocity 1) to -6 dB (velocity 127).
    const double quietDb = -32.0, loudDb = -12.0;
    signals::Tone tone;
    // The pitch does not change between the notes, so the gap and the level are all that can
    // separate them.
    tone.hz = steps ({69, 69}, 0.6);
    tone.gain = [=] (double t)
    {
        const double db = t < 0.6 ? loudDb : quietDb;
        // 50 ms of silence between the notes.
        const double edge = std::min (std::fmod (t, 0.6), 0.6 - std::fmod (t, 0.6)) - 0.025;
        // `edge` is the distance to the nearest multiple of 0.6 s less 25 ms, so each note loses
        // 25 ms at both ends. The factor sqrt 2 turns the RMS level into a sine's peak: -12 dB
        // gives an amplitude of about 0.355.
        return std::sqrt (2.0) * std::pow (10.0, db / 20.0) * std::clamp (edge / 0.01, 0.0, 1.0);
    };
    tone.harmonicAmplitudes = {1.0};
    const auto a = analyseTone (tone, 1.2);

    ASSERT_EQ (a.notes.size(), 2u) << describe (a);
    // -12 dB maps to 1 + 126 * 48 / 54 = 113, and -32 dB to 1 + 126 * 28 / 54, about 66.3.
    EXPECT_NEAR (a.notes[0].velocity, 1.0 + 126.0 * (loudDb + 60.0) / 54.0, 1.0);
    EXPECT_NEAR (a.notes[1].velocity, 1.0 + 126.0 * (quietDb + 60.0) / 54.0, 1.0);
}

TEST (SyntheticSignal, TuningIsRecovered)
{
    // These lie about 4 cents above, 14 below and 47 above A4 = 440 Hz. The last is almost half a
    // semitone, where rounding against 440 Hz has next to no margin.
    for (const double a4 : {441.0, 436.5, 452.0})
    {
        SCOPED_TRACE (a4);
        signals::Tone tone;
        tone.hz = steps ({62, 69, 74, 65, 71}, 0.5, a4);
        // The gain falls to zero at every 0.5 s boundary, with 10 ms ramps on both sides, so the
        // notes are tongued.
        tone.gain = [] (double t)
        { return std::clamp (std::min (std::fmod (t, 0.5), 0.5 - std::fmod (t, 0.5)) / 0.01, 0.0, 1.0); };
        tone.harmonicAmplitudes = signals::reedHarmonics();
        const auto a = analyseTone (tone, 2.5);

        ASSERT_EQ (a.notes.size(), 5u) << describe (a);
        EXPECT_NEAR (1200.0 * std::log2 (a.a4Hz / a4), 0.0, 1.0) << a.a4Hz;
        const int expected[] = {62, 69, 74, 65, 71};
        for (size_t i = 0; i < 5; ++i)
        {
            EXPECT_EQ (a.notes[i].midiNote, expected[i]);
            // Offsets are measured from the recovered tuning: against 440 Hz the notes at 452 Hz
            // would read about 47 cents.
            EXPECT_NEAR (a.notes[i].centsOffset, 0.0, 2.0);
        }
    }
}

TEST (SyntheticSignal, AttackTimeTenToNinetyPercent)
{
    for (const double rise : {0.01, 0.05, 0.2})
    {
        SCOPED_TRACE (rise);
        // A linear swell from silence at 0.2 s: 10 % to 90 % of it takes 0.8 of its length.
        signals::Tone tone;
        tone.hz = [] (double) { return 293.66; };
        tone.gain = [=] (double t)
        { return std::clamp ((t - 0.2) / rise, 0.0, 1.0) * std::clamp ((1.5 - t) / 0.01, 0.0, 1.0); };
        tone.harmonicAmplitudes = signals::reedHarmonics();
        const auto a = analyseTone (tone, 1.6);

        ASSERT_EQ (a.notes.size(), 1u) << describe (a);
        // The 2 ms term keeps the tolerance workable for short attacks: 8 ms within 3 ms for the
        // 10 ms rise, 160 ms within 22 ms for the 200 ms one.
        EXPECT_NEAR (a.notes[0].attackSeconds, 0.8 * rise, 0.1 * rise + 0.002);
        // The start belongs at the foot of the swell, even for the slowest one, which has reached
        // just 2.5 % of its level 5 ms in.
        EXPECT_NEAR (a.notes[0].startSeconds, 0.2, 0.005);
    }
}

TEST (SyntheticSignal, NoiseBandsBetweenHarmonics)
{
    // Harmonics of A4 with white noise: a band of width B holds s^2 * B / (rate / 2) of noise power.
    signals::Tone tone;
    tone.hz = [] (double) { return 440.0; };
    tone.harmonicAmplitudes = signals::reedHarmonics (24, 0.3);
    auto samples = signals::render (tone, 2.0, rate);
    const double deviation = 0.003;
    signals::addNoise (samples, deviation);
    const auto a = RecordingAnalyser::analyse (MonoRecording::fromSamples (samples, rate));
    ASSERT_EQ (a.notes.size(), 1u) << describe (a);
    ASSERT_GT (a.frames.size(), 50u);

    double harmonicPower = 0.0;
    for (const double amplitude : tone.harmonicAmplitudes)
        harmonicPower += amplitude * amplitude / 2.0;
    // Half a band's width as a ratio: bands reach from centre / edge to centre * edge, a third of
    // an octave, and the centres are spaced by the same third.
    const double edge = std::pow (2.0, 1.0 / 6.0);
    // The loop below indexes this by band, so it needs at least `numNoiseBands` centres, in the
    // analyser's order.
    const double bandHz[] = {168.369,  212.132,  267.27,   336.739,  424.264,  534.539,
                             673.477,  848.528,  1069.078, 1346.954, 1697.056, 2138.157,
                             2693.909, 3394.113, 4276.314, 5387.818, 6788.225};
    for (int band = 0; band < numNoiseBands; ++band)
    {
        SCOPED_TRACE ("band " + std::to_string (band + 1));
        // Band 5 (378-476 Hz) holds the fundamental and no bin clear of it: nothing to read there.
        if (band == 4)
        {
            for (const auto& frame : a.frames)
                ASSERT_EQ (frame.noiseDb[(size_t) band], HarmonicAnalyser::absentDb);
            continue;
        }
        const double width = bandHz[band] * (edge - 1.0 / edge);
        // Noise is read relative to the power of all harmonics together. For the first band, 39 Hz
        // wide, the noise power is about 1.46e-8 against 0.116 for the harmonics, or -69 dB.
        const double expectedDb =
            10.0 * std::log10 (deviation * deviation * width / (rate / 2.0) / harmonicPower);
        double meanPower = 0.0;
        // Averages power, not decibels: the mean of a fluctuating noise level in dB comes out
        // below the level of its mean power.
        for (const auto& frame : a.frames)
            meanPower += std::pow (10.0, frame.noiseDb[(size_t) band] / 10.0) / (double) a.frames.size();
        EXPECT_NEAR (10.0 * std::log10 (meanPower), expectedDb, 1.5);
    }
}

TEST (SyntheticSignal, ProgressRisesAndCancels)
{
    signals::Tone tone;
    tone.hz = steps ({60, 62, 64, 65}, 2.0);
    tone.harmonicAmplitudes = signals::reedHarmonics();
    const auto recording = MonoRecording::fromSamples (signals::render (tone, 8.0, rate), rate);

    std::vector<float> reported;
    const auto whole = RecordingAnalyser::analyse (recording,
                                                   [&] (float f)
                                                   {
                                                       reported.push_back (f);
                                                       return true;
                                                   });
    ASSERT_TRUE (whole.refusal.empty()) << whole.refusal;
    ASSERT_GT (reported.size(), 3u);
    // Equal neighbours pass, so progress may repeat a value but not go back.
    EXPECT_TRUE (std::is_sorted (reported.begin(), reported.end()));
    EXPECT_EQ (reported.back(), 1.0f);

    for (const float stopAt : {0.1f, 0.55f, 0.8f})
    {
        SCOPED_TRACE (stopAt);
        // Returning false asks the analysis to stop, here at the first report that reaches
        // `stopAt`. The three values stop it at different depths, and none may leave partial notes
        // or frames behind.
        const auto cancelled = RecordingAnalyser::analyse (recording, [=] (float f) { return f < stopAt; });
        EXPECT_EQ (cancelled.refusal, "cancelled");
        EXPECT_TRUE (cancelled.notes.empty());
        EXPECT_TRUE (cancelled.frames.empty());
    }
}

// A tone whose fundamental lies 20 dB under its third harmonic, its other partials those of the third,
// which the tracker alone hears a twelfth up: told the notes it was played from, the analysis
// hears each at its pitch, while a tone with a full fundamental is heard the same with or without.
TEST (SyntheticSignal, AWeakFundamentalIsHeardAtThePlayedNoteWhenThePerformanceIsKnown)
{
    const std::vector<double> notes{62, 69, 74};
    constexpr double noteSeconds = 0.8;
    signals::Tone hollow;
    hollow.hz = steps (notes, noteSeconds);
    hollow.gain = heldBetween (0.0, noteSeconds * (double) notes.size());
    hollow.harmonicAmplitudes = {0.03, 0.0, 0.3, 0.0, 0.0, 0.12, 0.0, 0.0, 0.05};
    signals::Tone full = hollow;
    full.harmonicAmplitudes = signals::reedHarmonics (12);

    std::vector<ExpectedNote> played;
    for (size_t i = 0; i < notes.size(); ++i)
        played.push_back ({noteSeconds * (double) i, noteSeconds * (double) (i + 1), (float) signals::noteHz (notes[i])});

    for (const auto* tone : {&hollow, &full})
    {
        const auto recording =
            MonoRecording::fromSamples (signals::render (*tone, noteSeconds * (double) notes.size() + 0.2, rate), rate);
        const auto told = RecordingAnalyser::analyse (recording, {}, played);
        ASSERT_EQ (told.notes.size(), notes.size()) << describe (told);
        for (size_t i = 0; i < notes.size(); ++i)
            EXPECT_EQ (told.notes[i].midiNote, (int) notes[i]) << describe (told);
        if (tone == &hollow)
        {
            const auto blind = RecordingAnalyser::analyse (recording);
            ASSERT_FALSE (blind.notes.empty());
            EXPECT_EQ (blind.notes[0].midiNote, (int) notes[0] + 19) << "the tone must fool the tracker alone: "
                                                                    << describe (blind);
        }
    }
}

// The spectrum's second opinion on a pitch heard k times too high: a tone whose partials off the multiples
// of k are weak but there (a cor anglais's middle register, a low bassoon) is moved down to its note, at
// each rate; a full tone heard at its pitch, a clarinet's weak even partials and a fundamental 20 dB
// under a strong third are left where they were heard.
TEST (SyntheticSignal, APitchHeardAtAHarmonicIsMovedDownWhereThePartialsBetweenAreThere)
{
    struct Case
    {
        const char* name;
        double note;
        std::vector<double> amplitudes;
        int heardAt;  // the harmonic the track is given
        int movedBy; // the divisor the check must apply
        double sampleRate;
    };
    // Partials falling 0.8 dB each, those off the multiples of `strongEvery` weakDb under.
    const auto weakBetween = [] (int strongEvery, double weakDb)
    {
        std::vector<double> amplitudes;
        for (int h = 1; h <= 30; ++h)
        {
            const double db = -0.8 * (h - 1) + (h % strongEvery == 0 ? 0.0 : weakDb);
            amplitudes.push_back (0.2 * std::pow (10.0, db / 20.0));
        }
        return amplitudes;
    };
    const Case cases[] = {
        {"weak odd partials, middle", 60, weakBetween (2, -12.0), 2, 2, 48000.0},
        {"weak odd partials, low", 45, weakBetween (2, -12.0), 2, 2, 44100.0},
        {"weak odd partials, high", 69, weakBetween (2, -12.0), 2, 2, 96000.0},
        {"weak partials off the thirds", 50, weakBetween (3, -12.0), 3, 3, 48000.0},
        {"weak partials off the fifths", 43, weakBetween (5, -10.0), 5, 5, 48000.0},
        {"full tone", 57, signals::reedHarmonics (24), 1, 1, 48000.0},
        {"full tone, low", 40, signals::reedHarmonics (24), 1, 1, 48000.0},
        {"clarinet's weak even partials", 55, weakBetween (2, 0.0), 1, 1, 48000.0},
        {"odd partials all but gone", 62, weakBetween (2, -30.0), 2, 1, 48000.0},
        {"fundamental 20 dB under its third", 62, {0.03, 0.0, 0.3, 0.0, 0.0, 0.12, 0.0, 0.0, 0.05}, 3, 1,
         48000.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        signals::Tone tone;
        tone.hz = [&c] (double) { return signals::noteHz (c.note); };
        tone.gain = heldBetween (0.1, 1.1);
        tone.harmonicAmplitudes = c.amplitudes;
        const auto recording =
            MonoRecording::fromSamples (signals::render (tone, 1.3, c.sampleRate), c.sampleRate);

        auto track = PitchTracker().track (recording);
        for (auto& frame : track)
            frame.f0Hz = frame.f0Hz > 0.0f ? (float) (signals::noteHz (c.note) * c.heardAt) : 0.0f;
        SubharmonicCheck::correct (recording, track);
        const double expectedHz = signals::noteHz (c.note) * c.heardAt / c.movedBy;
        int pitched = 0, right = 0;
        for (const auto& frame : track)
            if (frame.seconds > 0.2 && frame.seconds < 1.0)
            {
                ++pitched;
                right += std::abs (frame.f0Hz / expectedHz - 1.0) < 1e-3 ? 1 : 0;
            }
        ASSERT_GT (pitched, 50);
        EXPECT_EQ (right, pitched);
    }
}
