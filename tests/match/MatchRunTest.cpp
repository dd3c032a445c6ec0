// The whole match on recordings made here: the instrument against a render of itself, where the answer
// is known (the same notes, the same pitch, the same spectrum), and the runs that must write nothing.

#include "match/MatchRun.h"
#include "TestFolder.h"
#include "analysis/HarmonicAnalyser.h"
#include "analysis/RecordingAnalyser.h"
#include "match/PerformanceRenderer.h"
#include "engine/KeyswitchTable.h"
#include "processor/TolvoProcessor.h"
#include "voice/ReedBoreVoiceTables.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
constexpr double rate = 48000.0;

struct PlayedNote
{
    int midiNote;
    double start, end;
};

// Detached notes, no vibrato, "Short" attacks, played at nearly full breath: the instrument as a player
// would hold long tones for a comparison.
const std::vector<PlayedNote> phrase = []
{
    const int notes[] = {62, 66, 69, 64, 71, 67, 60, 65, 72, 63};
    std::vector<PlayedNote> played;
    for (int i = 0; i < 10; ++i)
        played.push_back ({notes[i], 0.3 + 1.8 * i, 0.3 + 1.8 * i + 1.6});
    return played;
}();
constexpr double phraseSeconds = 18.5;

std::vector<TimedMidiEvent> phraseEvents()
{
    const auto message = [] (double t, int a, int b, int c) {
        return TimedMidiEvent{t, {(std::uint8_t) a, (std::uint8_t) b, (std::uint8_t) c}, 3};
    };
    std::vector<TimedMidiEvent> events{message (0.0, 0xb0, 1, 127), message (0.0, 0xb0, 11, 127),
                                       message (0.0, 0x90, keyswitchNote ("Short"), 127),
                                       message (0.0, 0x90, keyswitchNote ("Off"), 127)};
    for (const auto& note : phrase)
    {
        events.push_back (message (note.start, 0x90, note.midiNote, 121));
        events.push_back (message (note.end, 0x80, note.midiNote, 0));
    }
    return events;
}

void writeWav (const juce::File& file, const std::vector<float>& samples, double sampleRate = rate)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, 1, 24, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();
    const float* channels[] = {samples.data()};
    ASSERT_TRUE (writer->writeFromFloatArrays (channels, 1, (int) samples.size()));
}

// Which harmonics of a note stand clear of the breath noise around them: a harmonic's level is read
// from its spectral peak, where the noise in the peak's bandwidth (1.5 bins of the Hann window) adds
// with a random phase. At a power ratio of 100 (20 dB) a frame reads within about 0.6 dB, and the mean
// over a held note within a tenth of that; nearer the noise, two renders whose partials sit at
// slightly different pitches read the same harmonic differently.
std::array<bool, analysis::numHarmonics> clearOfBreathNoise (const analysis::RecordingAnalysis& a, int note)
{
    constexpr double clearRatio = 100.0;
    constexpr double hannBandwidthBins = 1.5;
    const double bandEdge = std::pow (2.0, 1.0 / 6.0);
    std::array<double, analysis::numHarmonics> harmonicPower{}, noisePower{};
    for (const auto& frame : a.frames)
    {
        if (frame.noteIndex != note)
            continue;
        double framePower = 0.0;
        for (const float db : frame.harmonicDb)
            framePower += db > analysis::HarmonicAnalyser::absentDb ? std::pow (10.0, db / 10.0) / 2.0 : 0.0;
        const double binHz =
            a.sampleRate / analysis::HarmonicAnalyser::windowSamples (a.sampleRate, frame.f0Hz);
        for (int h = 0; h < analysis::numHarmonics; ++h)
        {
            // The nearest band with a reading: a band that holds a low harmonic has no clear bin.
            const double hz = (h + 1) * (double) frame.f0Hz;
            int band = -1;
            for (int b = 0; b < analysis::numNoiseBands; ++b)
                if (frame.noiseDb[(size_t) b] > analysis::HarmonicAnalyser::absentDb &&
                    (band < 0 ||
                     std::abs (std::log (hz / ReedBoreVoiceTables::noiseBandHz[(size_t) b])) <
                         std::abs (std::log (hz / ReedBoreVoiceTables::noiseBandHz[(size_t) band]))))
                    band = b;
            const double centre = ReedBoreVoiceTables::noiseBandHz[(size_t) std::max (0, band)];
            if (band < 0 || hz > centre * bandEdge * bandEdge || frame.harmonicDb[(size_t) h] <= -119.0f)
                continue;
            const double bandPower = std::pow (10.0, frame.noiseDb[(size_t) band] / 10.0) * framePower;
            const double perHz = bandPower / (centre * (bandEdge - 1.0 / bandEdge));
            harmonicPower[(size_t) h] += std::pow (10.0, frame.harmonicDb[(size_t) h] / 10.0) / 2.0;
            noisePower[(size_t) h] += perHz * hannBandwidthBins * binHz;
        }
    }
    std::array<bool, analysis::numHarmonics> clear{};
    for (size_t h = 0; h < clear.size(); ++h)
        clear[h] = noisePower[h] > 0.0 && harmonicPower[h] >= clearRatio * noisePower[h];
    return clear;
}

class MatchRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = uniqueTemporaryPath ("tolvo-match-test");
        ASSERT_TRUE (folder.createDirectory());
    }
    void TearDown() override { folder.deleteRecursively(); }

    std::vector<float> renderPhrase (double sampleRate = rate)
    {
        const auto events = phraseEvents();
        PerformanceRenderer::Request request;
        request.events = &events;
        request.sampleRate = sampleRate;
        request.seconds = phraseSeconds;
        std::string error;
        auto samples = PerformanceRenderer::render (request, error);
        EXPECT_TRUE (samples.has_value()) << error;
        return samples.value_or (std::vector<float>{});
    }

    juce::File folder;
};
} // namespace

TEST_F (MatchRunTest, TheInstrumentMatchesARenderOfItself)
{
    for (const double sampleRate : {44100.0, 48000.0, 96000.0})
    {
        SCOPED_TRACE (sampleRate);
        const auto take = folder.getChildFile ("take" + juce::String (sampleRate) + ".wav");
        const auto samples = renderPhrase (sampleRate);
        writeWav (take, samples, sampleRate);

        // Every note played is heard at its pitch, from the first sound of its attack.
        const auto heard =
            analysis::RecordingAnalyser::analyse (analysis::MonoRecording::fromSamples (samples, sampleRate));
        ASSERT_EQ (heard.refusal, "");
        ASSERT_EQ (heard.notes.size(), phrase.size());
        for (size_t i = 0; i < phrase.size(); ++i)
        {
            SCOPED_TRACE (i);
            EXPECT_EQ (heard.notes[i].midiNote, phrase[i].midiNote);
            EXPECT_NEAR (heard.notes[i].startSeconds, phrase[i].start, 0.015);
        }

        MatchRequest request;
        request.recording = take;
        request.outputFolder = folder.getChildFile ("report" + juce::String (sampleRate));
        const auto outcome = MatchRun::run (request);
        ASSERT_EQ (outcome.error, "");
        ASSERT_TRUE (outcome.reportPage.existsAsFile());
        for (const auto* name : {MatchRun::reportDataName, MatchRun::performanceName, MatchRun::synthName})
            EXPECT_TRUE (request.outputFolder.getChildFile (name).existsAsFile()) << name;

        const auto report = juce::JSON::parse (request.outputFolder.getChildFile (MatchRun::reportDataName));
        const auto& whole = report["take"];
        EXPECT_EQ ((int) whole["pairedNotes"], (int) phrase.size());
        EXPECT_LT (std::abs ((double) whole["pitchMedianCents"]), 2.0);
        EXPECT_LT (std::abs ((double) whole["levelOffsetDb"]), 1.0);

        // The voice's wander comes from one fixed sequence of random draws, which the answer, its notes
        // within a millisecond of the take's, meets at the same moments (a note moved by 1 to 8 samples
        // reads within 0.3 dB on its partials clear of the noise): a note's partials differ where the
        // transcription blows or bends it otherwise, and where the breath noise muddles the reading.
        constexpr double harmonicBoundDb = 1.0;
        constexpr double pitchBoundCents = 2.0;
        const auto& notes = report["notes"];
        ASSERT_EQ (notes.size(), (int) phrase.size());
        int held = 0;
        for (int n = 0; n < notes.size(); ++n)
        {
            SCOPED_TRACE (n);
            EXPECT_LT (std::abs ((double) notes[n]["pitchMedianCents"]), pitchBoundCents);
            const auto clear = clearOfBreathNoise (heard, n);
            // The partials that carry the tone are all measurable.
            EXPECT_TRUE (clear[0] && clear[1] && clear[2] && clear[3]);
            for (int h = 0; h < analysis::numHarmonics; ++h)
            {
                if (!clear[(size_t) h])
                    continue;
                ++held;
                EXPECT_LT (std::abs ((double) notes[n]["harmonicDb"][h]), harmonicBoundDb)
                    << "harmonic " << h + 1;
            }
        }
        EXPECT_GE (held, 60); // most partials of most notes
    }
}

TEST_F (MatchRunTest, AStateFilePlaysWithThePlayersSound)
{
    // The instrument saved with its master level 12 dB down and a room: the render follows the level
    // and keeps the room off, so it is the same sound 12 dB quieter.
    const auto stateFile = folder.getChildFile ("quiet.state");
    {
        TolvoProcessor saved;
        for (const auto& [id, value] : {std::pair{"level", -12.0f}, std::pair{"room", 0.8f}})
        {
            auto* parameter = saved.parameters.getParameter (id);
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        }
        juce::MemoryBlock state;
        saved.getStateInformation (state);
        ASSERT_TRUE (stateFile.replaceWithData (state.getData(), state.getSize()));
    }
    const auto events = phraseEvents();
    PerformanceRenderer::Request request;
    request.events = &events;
    request.sampleRate = rate;
    request.seconds = 1.5;
    std::string error;
    const auto plain = PerformanceRenderer::render (request, error);
    request.state = stateFile;
    const auto quiet = PerformanceRenderer::render (request, error);
    ASSERT_TRUE (plain && quiet) << error;
    const auto rmsDb = [] (const std::vector<float>& s)
    {
        double sum = 0.0;
        for (size_t i = (size_t) (0.5 * rate); i < (size_t) (1.5 * rate); ++i)
            sum += (double) s[i] * s[i];
        return 10.0 * std::log10 (sum / rate);
    };
    EXPECT_NEAR (rmsDb (*quiet) - rmsDb (*plain), -12.0, 0.5);

    request.state = folder.getChildFile ("none.state");
    EXPECT_FALSE (PerformanceRenderer::render (request, error).has_value());
    EXPECT_NE (error.find ("no such file"), std::string::npos) << error;
}

TEST_F (MatchRunTest, RefusalsAndCancelsWriteNothing)
{
    const auto take = folder.getChildFile ("take.wav");
    writeWav (take, renderPhrase());
    const auto silence = folder.getChildFile ("silence.wav");
    writeWav (silence, std::vector<float> ((size_t) rate * 2, 0.0f));
    const auto notAFolder = folder.getChildFile ("file");
    ASSERT_TRUE (notAFolder.replaceWithText ("x"));

    // A report already in place stays as it was.
    const auto output = folder.getChildFile ("report");
    ASSERT_TRUE (output.createDirectory());
    ASSERT_TRUE (output.getChildFile (MatchRun::reportDataName).replaceWithText ("earlier"));

    const struct
    {
        const char* what;
        juce::File recording, outputFolder;
        double maxSeconds;
        int cancelAtCall; // 0: never
        const char* reasonContains;
    } cases[] = {
        {"unwritable folder", take, notAFolder.getChildFile ("report"), 1800.0, 0, "no such folder"},
        {"folder is a file", take, notAFolder, 1800.0, 0, "it is a file"},
        {"recording in the report's place", folder.getChildFile ("synth.wav"), folder, 1800.0, 0,
         "overwritten"},
        {"missing recording", folder.getChildFile ("none.wav"), output, 1800.0, 0, "no such file"},
        {"silence", silence, output, 1800.0, 0, "silence.wav"},
        {"too long", take, output, 5.0, 0, "limit"},
        {"cancelled while listening", take, output, 1800.0, 3, "cancelled"},
        {"cancelled while playing", take, output, 1800.0, 40, "cancelled"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MatchRequest request;
        request.recording = c.recording;
        request.outputFolder = c.outputFolder;
        request.maxSeconds = c.maxSeconds;
        int calls = 0;
        bool listened = false;
        const auto outcome = MatchRun::run (request,
                                            [&] (const std::string& stage, float)
                                            {
                                                listened |= stage != "reading";
                                                return ++calls != c.cancelAtCall;
                                            });
        EXPECT_NE (outcome.error.find (c.reasonContains), std::string::npos) << outcome.error;
        EXPECT_EQ (outcome.error.find ('\n'), std::string::npos);
        if (c.outputFolder != output)
        {
            EXPECT_FALSE (listened); // said before any work
        }
        EXPECT_EQ (output.getChildFile (MatchRun::reportDataName).loadFileAsString(), "earlier");
        EXPECT_EQ (output.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
        EXPECT_FALSE (notAFolder.getChildFile ("report").exists());
    }
}

// The report's files (and a file that goes with them, as a fit's profile does) go into place as one
// step: a cancel between any two of them, or a file that cannot take its name, leaves every earlier
// file byte for byte as it was and no temporary behind; what a killed run left is put right first.
TEST_F (MatchRunTest, TheReportsFilesChangeTogetherOrNotAtAll)
{
    const auto take = folder.getChildFile ("take.wav");
    writeWav (take, renderPhrase());
    const auto output = folder.getChildFile ("report");
    ASSERT_TRUE (output.createDirectory());
    const juce::String names[] = {MatchRun::reportPageName, MatchRun::reportDataName, MatchRun::performanceName,
                                  MatchRun::synthName, "profile.tolvoprofile"};
    const auto writeEarlierReport = [&]
    {
        for (const auto& name : names)
            ASSERT_TRUE (output.getChildFile (name).replaceWithText ("earlier " + name));
    };
    const auto expectEarlierReport = [&]
    {
        for (const auto& name : names)
            EXPECT_EQ (output.getChildFile (name).loadFileAsString(), "earlier " + name) << name;
        EXPECT_EQ (output.getNumberOfChildFiles (juce::File::findFilesAndDirectories), (int) std::size (names));
    };
    const auto requestFor = [&]
    {
        MatchRequest request;
        request.recording = take;
        request.outputFolder = output;
        request.toSeconds = 6.0;
        request.extraFiles.emplace_back ("profile.tolvoprofile", "the new profile");
        return request;
    };

    // How often a whole run reports its write, the last one after the files are in place.
    writeEarlierReport();
    int writingCalls = 0;
    const auto whole = MatchRun::run (requestFor(), [&] (const std::string& stage, float)
                                      {
                                          writingCalls += stage == "writing";
                                          return true;
                                      });
    ASSERT_EQ (whole.error, "");
    ASSERT_TRUE (whole.committed);
    EXPECT_EQ (output.getChildFile ("profile.tolvoprofile").loadFileAsString(), "the new profile");
    EXPECT_NE (output.getChildFile (MatchRun::reportDataName).loadFileAsString(), "earlier report.json");
    ASSERT_GE (writingCalls, 5);

    for (int cancelAt = 1; cancelAt < writingCalls; ++cancelAt)
    {
        SCOPED_TRACE ("cancelled at write step " + std::to_string (cancelAt));
        writeEarlierReport();
        int calls = 0;
        const auto outcome = MatchRun::run (requestFor(), [&] (const std::string& stage, float)
                                            { return stage != "writing" || ++calls != cancelAt; });
        EXPECT_EQ (outcome.error, "cancelled");
        EXPECT_FALSE (outcome.committed);
        expectEarlierReport();
    }

    // A folder in the page's place: the files before it had taken their names and are put back.
    writeEarlierReport();
    const auto page = output.getChildFile (MatchRun::reportPageName);
    ASSERT_TRUE (page.deleteFile());
    ASSERT_TRUE (page.getChildFile ("inside").create().wasOk());
    const auto blocked = MatchRun::run (requestFor());
    EXPECT_NE (blocked.error.find ("report.html"), std::string::npos) << blocked.error;
    EXPECT_NE (blocked.error.find ("keeps what it held before"), std::string::npos) << blocked.error;
    for (const auto& name : names)
    {
        if (name != MatchRun::reportPageName)
        {
            EXPECT_EQ (output.getChildFile (name).loadFileAsString(), "earlier " + name) << name;
        }
    }
    EXPECT_EQ (output.getNumberOfChildFiles (juce::File::findFilesAndDirectories), (int) std::size (names));
    ASSERT_TRUE (page.deleteRecursively());

    // What a run killed in the middle of its write leaves: an old file moved aside before its new one
    // arrived, another old copy, and temporaries. The next run puts the first back before it starts.
    writeEarlierReport();
    const auto aside = output.getChildFile ("report_previous1a2b.json");
    ASSERT_TRUE (output.getChildFile (MatchRun::reportDataName).moveFileTo (aside));
    const auto stale = juce::Time::getCurrentTime() - juce::RelativeTime::minutes (5);
    for (const char* leftover : {"synth_temp3c4d.wav", "performance_previous5e6f.mid", "report_temp7a8b.html"})
    {
        const auto file = output.getChildFile (leftover);
        ASSERT_TRUE (file.replaceWithText ("left over"));
        ASSERT_TRUE (file.setLastModificationTime (stale));
    }
    ASSERT_TRUE (aside.setLastModificationTime (stale));
    int callsBeforeWriting = 0;
    MatchRun::run (requestFor(), [&] (const std::string& stage, float)
                   {
                       if (stage != "writing")
                           return true;
                       ++callsBeforeWriting;
                       return false;
                   });
    expectEarlierReport();
}
