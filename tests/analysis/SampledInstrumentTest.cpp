// The analysis against a real sampled instrument: phrases written here as MIDI, played by Debian's
// fluidsynth with its General MIDI sound font into a WAV at test time, read back through the
// recording door. The MIDI is the ground truth for pitch and onset.

#include "SmfBytes.h"
#include "TestFolder.h"
#include "analysis/RecordingAnalyser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

using namespace analysis;

namespace
{
const juce::File fluidsynth ("/usr/bin/fluidsynth");
const juce::File soundFont ("/usr/share/sounds/sf2/FluidR3_GM.sf2");
// A Windows build under Wine sees Debian's fluidsynth through the Z: drive and can start it, but hands it
// Windows paths it cannot open: the phrases are played on Linux only.
#ifdef _WIN32
constexpr bool fluidsynthRuns = false;
#else
constexpr bool fluidsynthRuns = true;
#endif

struct PlayedNote
{
    int note;
    double startSeconds;
    double seconds;
    int velocity = 90;
};

// Notes one after another, each sounding `slot - 0.03` s of its slot, as a player tonguing them.
std::vector<PlayedNote> phrase (std::initializer_list<std::pair<int, double>> notesAndSlots,
                                double from = 0.3)
{
    std::vector<PlayedNote> notes;
    double t = from;
    for (const auto& [note, slot] : notesAndSlots)
    {
        notes.push_back ({note, t, slot - 0.03});
        t += slot;
    }
    return notes;
}

// One track at 960 ticks a second: 480 a quarter note at 120 beats a minute. `program` counts from 1.
smf::Bytes midiFile (int program, const std::vector<PlayedNote>& notes)
{
    constexpr double ticksPerSecond = 960.0;
    std::multimap<std::uint32_t, smf::Bytes> events; // absolute tick -> message, note-offs first
    for (const auto& n : notes)
    {
        const auto on = (std::uint32_t) std::lround (n.startSeconds * ticksPerSecond);
        const auto off = (std::uint32_t) std::lround ((n.startSeconds + n.seconds) * ticksPerSecond);
        events.emplace (off, smf::Bytes{0x80, (std::uint8_t) n.note, 0});
        events.emplace (on, smf::Bytes{0x90, (std::uint8_t) n.note, (std::uint8_t) n.velocity});
    }
    auto track = smf::join ({smf::tempo (0, 500000), smf::event (0, {0xc0, (std::uint8_t) (program - 1)})});
    std::uint32_t now = 0;
    for (const auto& [tick, message] : events)
    {
        smf::append (track, smf::number (tick - now));
        smf::append (track, message);
        now = tick;
    }
    smf::append (track, smf::endOfTrack (480));
    return smf::file (smf::header (0, 1, 480), {smf::track (track)});
}

class SampledInstrument : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!fluidsynthRuns)
            GTEST_SKIP() << "plays its phrases with Debian's fluidsynth, on Linux only";
        if (!fluidsynth.existsAsFile() || !soundFont.existsAsFile())
            GTEST_SKIP()
                << "needs Debian's fluidsynth and fluid-soundfont-gm (scripts/setup.sh installs them)";
        folder = uniqueTemporaryPath ("tolvo-analysis-test");
        ASSERT_TRUE (folder.createDirectory());
    }
    void TearDown() override { folder.deleteRecursively(); }

    // The notes played by GM `program` at 48 kHz, dry (no reverb or chorus) or in the font's reverb,
    // read back as mono.
    MonoRecording play (int program, const std::vector<PlayedNote>& notes, const juce::String& name,
                        bool reverb = false)
    {
        const auto midi = folder.getChildFile (name + ".mid");
        const auto wav = folder.getChildFile (name + ".wav");
        const auto bytes = midiFile (program, notes);
        EXPECT_TRUE (midi.replaceWithData (bytes.data(), bytes.size()));

        juce::ChildProcess synth;
        juce::StringArray command{fluidsynth.getFullPathName(), "-ni", "-R", reverb ? "1" : "0", "-C", "0",
                                  "-g", "0.6"};
        command.addArray ({"-r", "48000", "-F", wav.getFullPathName()});
        command.addArray ({soundFont.getFullPathName(), midi.getFullPathName()});
        EXPECT_TRUE (synth.start (command));
        EXPECT_TRUE (synth.waitForProcessToFinish (60000));

        std::string error;
        auto recording = MonoRecording::read (wav, {}, error);
        EXPECT_TRUE (recording.has_value()) << error;
        return recording ? std::move (*recording) : MonoRecording{};
    }

    juce::File folder;
};

std::string describe (const RecordingAnalysis& a)
{
    std::ostringstream text;
    text << a.refusal << " a4 " << a.a4Hz << " notes:";
    for (const auto& n : a.notes)
        text << " " << n.midiNote << "@" << std::round (n.startSeconds * 1000.0) / 1000.0;
    return text.str();
}

// The share of played notes found at their exact pitch with an onset within 30 ms, each found note
// standing for one played note at most.
double recall (const std::vector<PlayedNote>& played, const RecordingAnalysis& a)
{
    std::vector<bool> used (a.notes.size(), false);
    int found = 0;
    for (const auto& p : played)
        for (size_t i = 0; i < a.notes.size(); ++i)
            if (!used[i] && a.notes[i].midiNote == p.note &&
                std::abs (a.notes[i].startSeconds - p.startSeconds) <= 0.03 + 1e-9)
            {
                used[i] = true;
                ++found;
                break;
            }
    return (double) found / (double) played.size();
}

// Each played note not recovered, and what was heard in its place: a note at its pitch starting too
// late or early, one at another octave or harmonic, or nothing of its own (merged into a neighbour).
std::string missedNotes (const std::vector<PlayedNote>& played, const RecordingAnalysis& a)
{
    std::ostringstream text;
    std::vector<bool> used (a.notes.size(), false);
    std::vector<bool> found (played.size(), false);
    for (size_t p = 0; p < played.size(); ++p)
        for (size_t i = 0; i < a.notes.size(); ++i)
            if (!used[i] && a.notes[i].midiNote == played[p].note &&
                std::abs (a.notes[i].startSeconds - played[p].startSeconds) <= 0.03 + 1e-9)
            {
                used[i] = found[p] = true;
                break;
            }
    for (size_t p = 0; p < played.size(); ++p)
    {
        if (found[p])
            continue;
        const auto& n = played[p];
        text << "  missed " << n.note << "@" << n.startSeconds << ":";
        bool any = false;
        for (size_t i = 0; i < a.notes.size(); ++i)
            if (!used[i] && a.notes[i].startSeconds < n.startSeconds + n.seconds &&
                a.notes[i].endSeconds > n.startSeconds)
            {
                const double lateMs = 1000.0 * (a.notes[i].startSeconds - n.startSeconds);
                text << " heard " << a.notes[i].midiNote << " " << (lateMs >= 0 ? "+" : "") << std::lround (lateMs)
                     << " ms";
                any = true;
            }
        text << (any ? "\n" : " merged\n");
    }
    return text.str();
}

bool sameNotes (const AnalysedNote& x, const AnalysedNote& y)
{
    return x.midiNote == y.midiNote && x.startSeconds == y.startSeconds && x.endSeconds == y.endSeconds &&
           x.velocity == y.velocity && x.legato == y.legato && x.trillSemitones == y.trillSemitones &&
           x.trillRateHz == y.trillRateHz && x.centsOffset == y.centsOffset && x.loudnessDb == y.loudnessDb &&
           x.hasVibrato == y.hasVibrato && x.vibratoRateHz == y.vibratoRateHz &&
           x.vibratoDepthCents == y.vibratoDepthCents && x.attackSeconds == y.attackSeconds;
}

bool sameFrames (const HarmonicFrame& x, const HarmonicFrame& y)
{
    return x.seconds == y.seconds && x.noteIndex == y.noteIndex && x.f0Hz == y.f0Hz &&
           x.levelDb == y.levelDb && x.harmonicDb == y.harmonicDb && x.noiseDb == y.noiseDb &&
           x.centroidHz == y.centroidHz;
}
} // namespace

TEST_F (SampledInstrument, PhrasesAreTranscribed)
{
    struct Case
    {
        const char* name;
        int program;
        std::vector<PlayedNote> notes;
    };
    const Case cases[] = {
        {"clarinet", 72,
         phrase ({{67, 0.25},
                  {69, 0.25},
                  {71, 0.25},
                  {72, 0.5},
                  {74, 0.25},
                  {72, 0.25},
                  {71, 0.5},
                  {69, 0.3},
                  {69, 0.3},
                  {67, 0.5},
                  {62, 0.4},
                  {64, 0.3},
                  {66, 0.3},
                  {67, 0.8},
                  {55, 0.6},
                  {59, 0.4},
                  {62, 0.9}})},
        {"oboe", 69,
         phrase ({{72, 0.3},
                  {74, 0.3},
                  {76, 0.3},
                  {77, 0.3},
                  {79, 0.6},
                  {77, 0.2},
                  {76, 0.2},
                  {74, 0.2},
                  {72, 0.4},
                  {72, 0.4},
                  {71, 0.3},
                  {72, 0.3},
                  {76, 0.5},
                  {79, 0.5},
                  {84, 0.7},
                  {81, 0.8}})},
        {"soprano sax", 65,
         phrase ({{65, 0.4},
                  {67, 0.25},
                  {69, 0.25},
                  {70, 0.25},
                  {72, 0.5},
                  {74, 0.3},
                  {72, 0.3},
                  {70, 0.3},
                  {69, 0.3},
                  {67, 0.4},
                  {65, 0.3},
                  {65, 0.3},
                  {72, 0.6},
                  {77, 1.0}})},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto recording = play (c.program, c.notes, juce::String (c.program));
        ASSERT_FALSE (recording.samples.empty());
        const auto a = RecordingAnalyser::analyse (recording);
        ASSERT_TRUE (a.refusal.empty()) << a.refusal;
        EXPECT_GE (recall (c.notes, a), 0.95) << describe (a);
        EXPECT_LE (a.notes.size(), c.notes.size() + 1) << describe (a);
        EXPECT_NEAR (1200.0 * std::log2 (a.a4Hz / 440.0), 0.0, 20.0) << "the sound font plays at A4 = 440 Hz";
        EXPECT_FALSE (a.frames.empty());

        // The same take analysed again gives the same answer to the bit.
        const auto again = RecordingAnalyser::analyse (recording);
        ASSERT_EQ (again.notes.size(), a.notes.size());
        ASSERT_EQ (again.frames.size(), a.frames.size());
        EXPECT_EQ (again.onsets, a.onsets);
        EXPECT_EQ (again.a4Hz, a.a4Hz);
        for (size_t i = 0; i < a.notes.size(); ++i)
            EXPECT_TRUE (sameNotes (a.notes[i], again.notes[i])) << "note " << i;
        for (size_t i = 0; i < a.frames.size(); ++i)
            ASSERT_TRUE (sameFrames (a.frames[i], again.frames[i])) << "frame " << i;
    }
}

// Seven reed instruments of the font, a phrase low, in the middle and high in each one's range, dry and in
// the font's reverb: tongued notes from 0.12 to 0.8 s, steps and leaps, a repeated note. Every note is
// heard once at its pitch where it began, none is split in two and none is heard in the room's tail.
TEST_F (SampledInstrument, EveryReedIsHeardAsPlayedInEachRegisterDryAndInAHall)
{
    struct Instrument
    {
        const char* name;
        int program;
        int lowest, highest; // the playing range, as the font's samples reach it
    };
    const Instrument instruments[] = {
        {"clarinet", 72, 52, 86},  {"oboe", 69, 60, 88},        {"English horn", 70, 53, 79},
        {"bassoon", 71, 36, 70},   {"soprano sax", 65, 58, 85}, {"alto sax", 66, 50, 78},
        {"tenor sax", 67, 45, 72},
    };
    // Steps within a register of about an octave, and how long each note's slot lasts.
    const int steps[] = {0, 2, 4, 5, 2, 7, 7, 4, 9, 5, 0};
    const double slots[] = {0.4, 0.25, 0.25, 0.5, 0.15, 0.3, 0.3, 0.6, 0.2, 0.35, 0.8};

    int played = 0, found = 0, split = 0, inTails = 0;
    std::string misses;
    for (const auto& instrument : instruments)
        for (int region = 0; region < 3; ++region)
            for (const bool reverb : {false, true})
            {
                const int span = instrument.highest - instrument.lowest - 9;
                const int base = instrument.lowest + span * region / 2;
                std::vector<PlayedNote> notesPlayed;
                double t = 0.3;
                for (size_t i = 0; i < std::size (steps); ++i)
                {
                    notesPlayed.push_back ({base + steps[i], t, slots[i] - 0.03});
                    t += slots[i];
                }
                const auto name = juce::String (instrument.program) + "-" + juce::String (region) +
                                  (reverb ? "-wet" : "-dry");
                const auto a = RecordingAnalyser::analyse (play (instrument.program, notesPlayed, name, reverb));
                const auto where = std::string (instrument.name) + " " + name.toStdString() + ": " + describe (a);
                EXPECT_TRUE (a.refusal.empty()) << where;

                played += (int) notesPlayed.size();
                const int heard = (int) std::lround (recall (notesPlayed, a) * (double) notesPlayed.size());
                found += heard;
                if (heard < (int) notesPlayed.size())
                    misses += where + "\n" + missedNotes (notesPlayed, a);
                // A played note split: a second heard note starts inside it, at its pitch.
                for (const auto& p : notesPlayed)
                {
                    int pieces = 0;
                    for (const auto& n : a.notes)
                        pieces += n.midiNote == p.note && n.startSeconds > p.startSeconds - 0.03 &&
                                          n.startSeconds < p.startSeconds + p.seconds - 0.03
                                      ? 1
                                      : 0;
                    split += pieces > 1 ? 1 : 0;
                    if (pieces > 1)
                        misses += where + "\n  split " + std::to_string (p.note) + "@" +
                                  std::to_string (p.startSeconds) + "\n";
                }
                // The last note let go: anything that starts after is the room.
                const double lastRelease = notesPlayed.back().startSeconds + notesPlayed.back().seconds;
                for (const auto& n : a.notes)
                    inTails += n.startSeconds > lastRelease ? 1 : 0;
            }
    std::printf ("sampled reeds: %d of %d notes heard, %d split, %d in a tail\n", found, played, split, inTails);
    EXPECT_GE ((double) found, 0.965 * played) << misses;
    EXPECT_EQ (split, 0) << misses;
    EXPECT_EQ (inTails, 0);
}

// Notes repeated at one pitch, tongued as lightly as a sampled reed's release lets them: strokes a
// short gap apart, at other tempi, dynamics and registers than the phrases above and on the baritone sax
// too, dry and in the hall, where a sampled reed's vibrato swells and fades as deep as the dip between
// strokes. Each stroke is heard as a note of its own where it began, and nothing else.
TEST_F (SampledInstrument, RepeatedNotesAreHeardStrokeByStroke)
{
    struct Case
    {
        const char* name;
        int program;
        int note;
        int velocity;
        double slot; // seconds from one stroke to the next
        double gap;  // of silence between strokes, as played
        int strokes;
    };
    const Case cases[] = {
        {"oboe, soft and slow", 69, 74, 50, 0.45, 0.03, 4}, {"English horn", 70, 66, 80, 0.35, 0.03, 5},
        {"clarinet", 72, 79, 70, 0.3, 0.025, 5},           {"alto sax", 66, 63, 100, 0.28, 0.03, 5},
        {"baritone sax", 68, 45, 90, 0.4, 0.03, 4},
    };
    for (const auto& c : cases)
        for (const bool reverb : {false, true})
        {
            SCOPED_TRACE (std::string (c.name) + (reverb ? ", in the hall" : ", dry"));
            std::vector<PlayedNote> strokes;
            for (int i = 0; i < c.strokes; ++i)
                strokes.push_back ({c.note, 0.3 + i * c.slot, c.slot - c.gap, c.velocity});
            const auto a = RecordingAnalyser::analyse (
                play (c.program, strokes, "repeated" + juce::String (c.program) + (reverb ? "w" : "d"), reverb));
            ASSERT_TRUE (a.refusal.empty()) << a.refusal;
            EXPECT_EQ (recall (strokes, a), 1.0) << describe (a) << "\n" << missedNotes (strokes, a);
            EXPECT_EQ (a.notes.size(), strokes.size()) << describe (a);
        }
}

TEST_F (SampledInstrument, ChordIsRefused)
{
    struct Case
    {
        int program;
        int notes[3];
    };
    // Major triads (whose 4:5:6 give the tracker a confident common root) and a minor one.
    const Case cases[] = {{72, {60, 64, 67}}, {69, {60, 64, 67}}, {72, {60, 63, 67}}, {65, {62, 66, 69}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("program " + std::to_string (c.program) + ", root " + std::to_string (c.notes[0]));
        std::vector<PlayedNote> chord;
        for (const int note : c.notes)
            chord.push_back ({note, 0.2, 2.0});
        const auto a = RecordingAnalyser::analyse (
            play (c.program, chord, "chord" + juce::String (c.program) + "-" + juce::String (c.notes[1])));
        EXPECT_TRUE (a.notes.empty()) << describe (a);
        EXPECT_NE (a.refusal.find ("several notes at once"), std::string::npos) << a.refusal;
    }
}

