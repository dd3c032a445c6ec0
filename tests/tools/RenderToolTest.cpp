// tolvo-render as a user runs it: the built executable on MIDI files made here with the framework's
// MIDI writer, its WAV files read back with the framework's WAV reader.

#include "PitchEstimate.h"
#include "RecordingFixtures.h"
#include "SmfBytes.h"
#include "TestFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <csignal>
#include <iostream>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>

#ifndef TOLVO_RENDER_PATH
#error "TOLVO_RENDER_PATH must name the built tolvo-render"
#endif

namespace
{
struct RunResult
{
    int exitCode;
    juce::String output; // standard output and error together
};

// Arguments of the form NAME=VALUE before the first other one set the tool's environment.
RunResult runRender (const juce::StringArray& arguments)
{
    juce::StringArray command;
    int first = 0;
    while (first < arguments.size() && arguments[first].containsChar ('=') && !arguments[first].startsWith ("-"))
        ++first;
    if (first > 0)
        command.add ("/usr/bin/env");
    for (int i = 0; i < first; ++i)
        command.add (arguments[i]);
    command.add (TOLVO_RENDER_PATH);
    for (int i = first; i < arguments.size(); ++i)
        command.add (arguments[i]);
    juce::ChildProcess process;
    if (!process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return {-1, "could not start"};
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    return {(int) process.getExitCode(), output};
}

// One track per entry of `tracks`; tempo and meta events go in the first. 480 ticks per quarter note.
juce::File writeMidi (const juce::File& file, const std::vector<juce::MidiMessageSequence>& tracks)
{
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (480);
    for (const auto& track : tracks)
        midi.addTrack (track);
    file.deleteFile();
    juce::FileOutputStream out (file);
    EXPECT_TRUE (out.openedOk());
    EXPECT_TRUE (midi.writeTo (out));
    return file;
}

juce::MidiMessage at (juce::MidiMessage m, double ticks)
{
    m.setTimeStamp (ticks);
    return m;
}

// Two notes of one beat each at 120 bpm: sound from 0.5 s to 1.5 s, the last event at 1.5 s.
juce::MidiMessageSequence twoNotes()
{
    juce::MidiMessageSequence s;
    s.addEvent (at (juce::MidiMessage::tempoMetaEvent (500000), 0));
    s.addEvent (at (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100), 480));
    s.addEvent (at (juce::MidiMessage::noteOff (1, 62), 960));
    s.addEvent (at (juce::MidiMessage::noteOn (1, 66, (juce::uint8) 100), 960));
    s.addEvent (at (juce::MidiMessage::noteOff (1, 66), 1440));
    return s;
}

struct Wav
{
    double sampleRate = 0;
    int channels = 0, bits = 0;
    bool floatingPoint = false;
    juce::AudioBuffer<float> audio;
};

std::optional<Wav> readWav (const juce::File& file)
{
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (
        format.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return std::nullopt;
    Wav wav{reader->sampleRate,
            (int) reader->numChannels,
            (int) reader->bitsPerSample,
            reader->usesFloatingPointData,
            {}};
    wav.audio.setSize (wav.channels, (int) reader->lengthInSamples);
    reader->read (&wav.audio, 0, (int) reader->lengthInSamples, 0, true, true);
    return wav;
}

float rms (const juce::AudioBuffer<float>& audio, double fromSeconds, double toSeconds, double rate)
{
    const auto from = (int) (fromSeconds * rate), to = (int) (toSeconds * rate);
    return audio.getRMSLevel (0, from, to - from);
}

class RenderToolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = uniqueTemporaryPath ("tolvo-render-test");
        ASSERT_TRUE (folder.createDirectory());
        input = writeMidi (folder.getChildFile ("phrase.mid"), {twoNotes()});
    }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File folder, input;
};
} // namespace

TEST_F (RenderToolTest, WritesTheRequestedLengthRateAndFormat)
{
    const struct
    {
        int rate, bits, block;
        double tail;
    } cases[] = {{48000, 24, 512, 1.0}, {44100, 16, 64, 0.25}, {96000, 32, 1000, 0.5}, {8000, 24, 1, 0.0}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        const auto output = folder.getChildFile ("out.wav");
        const auto result = runRender ({"--rate", juce::String (c.rate), "--bits", juce::String (c.bits),
                                        "--block", juce::String (c.block), "--tail", juce::String (c.tail),
                                        "--quiet", input.getFullPathName(), output.getFullPathName()});
        ASSERT_EQ (result.exitCode, 0) << result.output;
        EXPECT_TRUE (result.output.isEmpty()) << "--quiet prints nothing: " << result.output;

        const auto wav = readWav (output);
        ASSERT_TRUE (wav.has_value());
        EXPECT_EQ (wav->sampleRate, c.rate);
        EXPECT_EQ (wav->channels, 2);
        EXPECT_EQ (wav->bits, c.bits);
        EXPECT_EQ (wav->floatingPoint, c.bits == 32);
        EXPECT_EQ (wav->audio.getNumSamples(), (int) std::ceil ((1.5 + c.tail) * c.rate));

        // Silence until the first note at 0.5 s, then the instrument plays.
        EXPECT_EQ (wav->audio.getMagnitude (0, (int) (0.5 * c.rate)), 0.0f);
        EXPECT_GT (rms (wav->audio, 0.9, 1.4, c.rate), 0.005f);
    }
}

// The defaults: 48 kHz, 24-bit, the processor's 4 s tail; and a one-line summary.
TEST_F (RenderToolTest, DefaultsAndSummary)
{
    const auto output = folder.getChildFile ("default.wav");
    const auto result = runRender ({input.getFullPathName(), output.getFullPathName()});
    ASSERT_EQ (result.exitCode, 0) << result.output;
    const auto wav = readWav (output);
    ASSERT_TRUE (wav.has_value());
    EXPECT_EQ (wav->sampleRate, 48000.0);
    EXPECT_EQ (wav->bits, 24);
    EXPECT_EQ (wav->audio.getNumSamples(), (int) std::ceil (5.5 * 48000));

    // The length is stated before the render starts, the summary after it.
    const auto lines = juce::StringArray::fromLines (result.output.trim());
    ASSERT_EQ (lines.size(), 2) << result.output;
    EXPECT_TRUE (lines[0].endsWith ("rendering 5.50 s")) << lines[0];
    EXPECT_TRUE (lines[1].contains ("5.50 s")) << lines[1];
    EXPECT_TRUE (lines[1].contains ("peak")) << lines[1];
    EXPECT_TRUE (lines[1].contains ("realtime")) << lines[1];
}

// The instrument is deterministic: the same file and options give the same bytes.
TEST_F (RenderToolTest, TwoRunsGiveIdenticalFiles)
{
    const auto first = folder.getChildFile ("first.wav"), second = folder.getChildFile ("second.wav");
    for (const auto& file : {first, second})
        ASSERT_EQ (runRender ({"--quiet", "--room", "0.8", "--a4", "440", input.getFullPathName(),
                               file.getFullPathName()})
                       .exitCode,
                   0);
    juce::MemoryBlock a, b;
    ASSERT_TRUE (first.loadFileAsData (a));
    ASSERT_TRUE (second.loadFileAsData (b));
    EXPECT_GT (a.getSize(), 100000u);
    EXPECT_TRUE (a == b);
}

// --profile plays the instrument with a tone profile: an all-zero profile is the instrument's own tone to
// the bit, a real one changes the sound, and a file that is not a profile is refused in one line with
// the output left as it was.
TEST_F (RenderToolTest, ProfileChangesTheToneAndOnlyAProfileIsTaken)
{
    const auto profileFile = [this] (const char* name, const juce::String& each, int noiseCount = 17)
    {
        const auto list = [&each] (int count) { return juce::String::repeatedString (each + " ", count - 1) + each; };
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE (file.replaceWithText ("<PROFILE version=\"1\" name=\"test\" envelope=\"" + list (22) +
                                           "\" dynamicsSlope=\"" + list (22) + "\" lowHarmonics=\"" + list (6) +
                                           "\" noise=\"" + list (noiseCount) + "\"/>"));
        return file;
    };
    const auto render = [this] (const juce::StringArray& extra, const juce::File& output)
    {
        juce::StringArray arguments{"--quiet", "--tail", "0.2"};
        arguments.addArray (extra);
        arguments.addArray ({input.getFullPathName(), output.getFullPathName()});
        return runRender (arguments);
    };
    const auto plain = folder.getChildFile ("plain.wav"), neutral = folder.getChildFile ("neutral.wav"),
               shaped = folder.getChildFile ("shaped.wav");
    ASSERT_EQ (render ({}, plain).exitCode, 0);
    ASSERT_EQ (render ({"--profile", profileFile ("zero.tolvoprofile", "0").getFullPathName()}, neutral).exitCode, 0);
    const auto result = render ({"--profile", profileFile ("bright.tolvoprofile", "6").getFullPathName()}, shaped);
    ASSERT_EQ (result.exitCode, 0) << result.output;
    juce::MemoryBlock a, b, c;
    ASSERT_TRUE (plain.loadFileAsData (a) && neutral.loadFileAsData (b) && shaped.loadFileAsData (c));
    EXPECT_TRUE (a == b);
    EXPECT_FALSE (a == c);

    for (const auto& bad : {profileFile ("short.tolvoprofile", "1", 16), input})
    {
        SCOPED_TRACE (bad.getFileName());
        const auto refused = render ({"--profile", bad.getFullPathName()}, plain);
        EXPECT_NE (refused.exitCode, 0);
        EXPECT_TRUE (refused.output.contains ("cannot read profile")) << refused.output;
        EXPECT_EQ (refused.output.trim().indexOfChar ('\n'), -1) << refused.output;
        juce::MemoryBlock kept;
        ASSERT_TRUE (plain.loadFileAsData (kept));
        EXPECT_TRUE (kept == a);
    }
}

// The instruments the program lists, "Default" first, the factory's, then the player's own from their
// folder; --instrument plays one of them by name (case aside), "Default" exactly as no instrument, and
// a name that is none is refused in one line that lists them, with nothing written.
TEST_F (RenderToolTest, ListsTheInstrumentsAndPlaysTheOneNamed)
{
    // A home of the test's own, holding one instrument of the player's in their folder.
    const auto home = folder.getChildFile ("home");
    const auto players = home.getChildFile (".config").getChildFile ("Tolvo").getChildFile ("Instruments");
    ASSERT_TRUE (players.createDirectory());
    const auto factoryFiles = juce::StringArray::fromTokens (TOLVO_FACTORY_INSTRUMENTS, "|", "");
    juce::StringArray expected{"Default"};
    for (const auto& path : factoryFiles)
        expected.add (juce::XmlDocument::parse (juce::File (path))->getStringAttribute ("name"));
    auto mine = juce::XmlDocument::parse (juce::File (factoryFiles[0]));
    ASSERT_NE (mine, nullptr);
    mine->setAttribute ("name", "My own reed");
    ASSERT_TRUE (mine->writeTo (players.getChildFile ("mine.tolvoinstrument")));
    expected.add ("My own reed");

    const auto run = [&home] (const juce::StringArray& arguments)
    {
        juce::StringArray withHome{"HOME=" + home.getFullPathName()};
        withHome.addArray (arguments);
        return runRender (withHome);
    };
    const auto listed = run ({"--list-instruments"});
    ASSERT_EQ (listed.exitCode, 0) << listed.output;
    EXPECT_EQ (juce::StringArray::fromLines (listed.output.trimEnd()), expected);

    const auto render = [&] (const juce::StringArray& extra, const juce::File& output)
    {
        juce::StringArray arguments{"--quiet", "--tail", "0.2"};
        arguments.addArray (extra);
        arguments.addArray ({input.getFullPathName(), output.getFullPathName()});
        return run (arguments);
    };
    const auto plain = folder.getChildFile ("plain.wav"), asDefault = folder.getChildFile ("default.wav"),
               factory = folder.getChildFile ("factory.wav"), own = folder.getChildFile ("own.wav");
    ASSERT_EQ (render ({}, plain).exitCode, 0);
    ASSERT_EQ (render ({"--instrument", "default"}, asDefault).exitCode, 0);
    const auto played = render ({"--instrument", expected[1].toUpperCase()}, factory);
    ASSERT_EQ (played.exitCode, 0) << played.output;
    ASSERT_EQ (render ({"--instrument", "My own reed"}, own).exitCode, 0);
    juce::MemoryBlock a, b, c, d;
    ASSERT_TRUE (plain.loadFileAsData (a) && asDefault.loadFileAsData (b) && factory.loadFileAsData (c) &&
                 own.loadFileAsData (d));
    EXPECT_TRUE (a == b);
    EXPECT_FALSE (a == c);
    EXPECT_TRUE (c == d) << "the player's copy of a factory instrument plays as it does";

    const auto refused = render ({"--instrument", "Kazoo"}, folder.getChildFile ("kazoo.wav"));
    EXPECT_NE (refused.exitCode, 0);
    EXPECT_EQ (refused.output.trim().indexOfChar ('\n'), -1) << refused.output;
    for (const auto& name : expected)
        EXPECT_TRUE (refused.output.contains ("\"" + name + "\"")) << refused.output;
    EXPECT_FALSE (folder.getChildFile ("kazoo.wav").exists());
    EXPECT_NE (render ({"--instrument", expected[1], "--profile", "x.tolvoprofile"}, plain).exitCode, 0);
    EXPECT_NE (run ({"--list-instruments", plain.getFullPathName()}).exitCode, 0);
}

// Tracks and channels merge in time order, and a tempo change moves everything after it: 120 bpm for
// two beats (1 s), then 60 bpm, so a note on another track at beat 3 starts at 2 s, not 1.5 s.
TEST_F (RenderToolTest, MergesTracksAndHonoursTempoChanges)
{
    juce::MidiMessageSequence tempo, notes, more;
    tempo.addEvent (at (juce::MidiMessage::tempoMetaEvent (500000), 0));
    tempo.addEvent (at (juce::MidiMessage::tempoMetaEvent (1000000), 960));
    notes.addEvent (at (juce::MidiMessage::noteOn (5, 69, (juce::uint8) 110), 1440));
    notes.addEvent (at (juce::MidiMessage::noteOff (5, 69), 1920));
    more.addEvent (at (juce::MidiMessage::controllerEvent (9, 1, 127), 1440));

    const auto file = writeMidi (folder.getChildFile ("tempo.mid"), {tempo, notes, more});
    const auto output = folder.getChildFile ("tempo.wav");
    const auto result =
        runRender ({"--quiet", "--tail", "0.5", file.getFullPathName(), output.getFullPathName()});
    ASSERT_EQ (result.exitCode, 0) << result.output;

    const auto wav = readWav (output);
    ASSERT_TRUE (wav.has_value());
    EXPECT_EQ (wav->audio.getNumSamples(), (int) std::ceil (3.5 * 48000));
    EXPECT_EQ (wav->audio.getMagnitude (0, 2 * 48000), 0.0f) << "nothing sounds before 2 s";
    EXPECT_GT (rms (wav->audio, 2.3, 2.9, 48000.0), 0.005f);
}

TEST_F (RenderToolTest, HelpExplainsTheOptions)
{
    const auto result = runRender ({"--help"});
    EXPECT_EQ (result.exitCode, 0);
    for (const char* option : {"--rate",
                               "--block",
                               "--bits",
                               "--level",
                               "--room",
                               "--a4",
                               "--ref-level",
                               "--tail",
                               "--max-length",
                               "--quiet",
                               "--reference FILE",
                               "--demo",
                               "--from",
                               "--to",
                               "--breath SOURCE",
                               "--setup NAME",
                               "--breath-range START:FULL",
                               "--breath-curve X",
                               "--bend-range SEMITONES",
                               "--transpose SEMITONES",
                               "[INPUT.mid] OUTPUT.wav"})
        EXPECT_TRUE (result.output.contains (option)) << option;
}

// Each bad input: a one-line reason, a non-zero exit, and the existing output file left as it was.
TEST_F (RenderToolTest, BadInputFailsCleanlyAndKeepsTheOldOutput)
{
    const auto output = folder.getChildFile ("keep.wav");
    const auto notMidi = folder.getChildFile ("notes.txt");
    ASSERT_TRUE (notMidi.replaceWithText ("C D E F G, not a MIDI file"));
    const auto truncated = folder.getChildFile ("truncated.mid");
    ASSERT_TRUE (truncated.replaceWithText ("MThd"));
    const auto recording = folder.getChildFile ("take.wav");
    ASSERT_TRUE (recordings::writeSine (recording, recordings::Format::wav, 48000.0, 1, 2.0, 440.0));
    const auto rec = recording.getFullPathName();
    const auto renders = folder.getChildFile ("renders.wav");
    ASSERT_TRUE (renders.createDirectory());
    // Tuning files in a folder of their own, so the count of files left behind below stays the same.
    const auto tunings = folder.getChildFile ("tunings");
    ASSERT_TRUE (tunings.createDirectory());
    const auto lyingScale = tunings.getChildFile ("lying.scl");
    ASSERT_TRUE (lyingScale.replaceWithText ("twelve, it says\n12\n100.0\n200.0\n"));
    const auto badMap = tunings.getChildFile ("bad.kbm");
    ASSERT_TRUE (badMap.replaceWithText ("12\n0\n127\n60\n69\n-440.0\n12\n"));

    const auto in = input.getFullPathName(), out = output.getFullPathName();
    const struct
    {
        juce::StringArray arguments;
        const char* reason;
    } cases[] = {
        {{folder.getChildFile ("missing.mid").getFullPathName(), out}, "no such file"},
        {{notMidi.getFullPathName(), out}, "not a Standard MIDI File"},
        {{truncated.getFullPathName(), out}, "not a Standard MIDI File"},
        {{"--loud", in, out}, "unknown option '--loud'"},
        {{"-x", in, out}, "unknown option '-x'"},
        {{"--rate", "7999", in, out}, "--rate takes a number from 8000 to 192000"},
        {{"--rate", "44.1k", in, out}, "--rate takes a number"},
        {{"--rate", "44100.5", in, out}, "whole number"},
        {{"--block", "0", in, out}, "--block takes a number from 1 to 65536"},
        {{"--bits", "20", in, out}, "--bits takes 16, 24 or 32"},
        {{"--level", "7", in, out}, "--level takes a number from -48 to 6"},
        {{"--room", "1.5", in, out}, "--room takes a number from 0 to 1"},
        {{"--a4", "415", in, out}, "--a4 takes a number from 420 to 460"},
        {{"--ref-level", "nan", in, out}, "--ref-level takes a number"},
        {{"--tail", "-1", in, out}, "--tail takes a number from 0 to 3600"},
        {{"--tail", in, out}, "--tail takes a number"},
        {{}, "expected OUTPUT.wav"},
        {{in}, "is a MIDI file, not OUTPUT.wav"},
        {{in, out, out}, "too many arguments"},
        {{"--reference", folder.getChildFile ("missing.wav").getFullPathName(), in, out}, "no such file"},
        {{"--reference", notMidi.getFullPathName(), in, out}, "not a WAV, AIFF, FLAC, Ogg or MP3 recording"},
        {{"--reference", in, out}, "not a WAV, AIFF, FLAC, Ogg or MP3 recording"},
        {{"--reference"}, "--reference needs a value"},
        {{"--scale", lyingScale.getFullPathName(), in, out}, "it says 12 degrees but holds 2"},
        {{"--scale", tunings.getFullPathName(), in, out}, "it is a folder"},
        {{"--keyboard-map", badMap.getFullPathName(), in, out}, "cannot read keyboard map"},
        {{"--keyboard-map", in, in, out}, "cannot read keyboard map"},
        {{"--breath", "cc7", in, out}, "--breath takes wheel, cc2, aftertouch or cc11, not 'cc7'"},
        {{in, out, "--breath"}, "--breath needs a value"},
        {{"--demo", out}, "--demo needs a recording"},
        {{"--reference", rec, "--demo", in, out}, "expected only OUTPUT.wav"},
        {{"--from", "1", in, out}, "add --demo"},
        {{"--reference", rec, "--demo", "--from", "2", out}, "within the recording, which lasts 2.00 s"},
        {{"--reference", rec, "--demo", "--to", "2.5", out}, "within the recording"},
        {{"--reference", rec, "--demo", "--from", "1", "--to", "1.02", out}, "at least 0.05 s after --from"},
        {{"--reference", rec, "--demo", "--from", "1.99", out}, "at least 0.05 s after --from"},
        {{"--reference", rec, "--demo", "--from", "-1", out}, "--from takes a number from 0"},
        {{in, renders.getFullPathName()}, "it is a folder"},
        {{in, folder.getChildFile ("no/such/folder.wav").getFullPathName()}, "no such folder"},
        {{in, folder.getChildFile ("song.mp3").getFullPathName()}, "song.mp3' does not end in .wav"},
        {{in, folder.getChildFile ("song.wav.flac").getFullPathName()}, "does not end in .wav"},
        {{in, folder.getChildFile ("song").getFullPathName()}, "does not end in .wav"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        ASSERT_TRUE (output.replaceWithText ("the previous, good render"));

        const auto result = runRender (c.arguments);
        EXPECT_NE (result.exitCode, 0);
        const auto lines = juce::StringArray::fromLines (result.output.trim());
        EXPECT_EQ (lines.size(), 1) << result.output;
        EXPECT_TRUE (lines[0].startsWith ("tolvo-render: ")) << result.output;
        EXPECT_TRUE (lines[0].contains (c.reason)) << result.output;
        EXPECT_EQ (output.loadFileAsString(), "the previous, good render");
    }

    // Nothing half-written is left behind either.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 5);
}

#if !JUCE_WINDOWS
// A disk that fills during the render (the file-size limit stands in for it, set by bash in kilobytes,
// with SIGXFSZ ignored so the tool sees the failed write): the earlier render stays byte for byte, the
// reason is said in one line, the exit is not 0, and no temporary is left beside it.
TEST_F (RenderToolTest, AFullDiskKeepsTheEarlierRender)
{
    const auto output = folder.getChildFile ("keep.wav");
    ASSERT_TRUE (output.replaceWithText ("the previous, good render"));
    const int filesBefore = folder.getNumberOfChildFiles (juce::File::findFiles);
    juce::ChildProcess process;
    ASSERT_TRUE (process.start (juce::StringArray{"/bin/bash", "-c",
                                                  "trap '' XFSZ; ulimit -f 64; exec '" + juce::String (TOLVO_RENDER_PATH) +
                                                      "' --quiet --tail 2 '" + input.getFullPathName() + "' '" +
                                                      output.getFullPathName() + "'"},
                                juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    const auto said = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    EXPECT_EQ (process.getExitCode(), 1u) << said;
    EXPECT_TRUE (said.startsWith ("tolvo-render: cannot write '" + output.getFullPathName() + "'")) << said;
    EXPECT_TRUE (said.contains ("keeps what it held before")) << said;
    EXPECT_EQ (said.trim().indexOfChar ('\n'), -1) << said;
    EXPECT_EQ (output.loadFileAsString(), "the previous, good render");
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), filesBefore);
}
#endif

// A file recorded from a wind controller: the note is played almost without breath on CC2 and channel
// pressure. Only the matching --breath hears it; by default both are ignored and the wheel's
// resting value blows.
TEST_F (RenderToolTest, BreathOptionChoosesWhichControllerBlows)
{
    juce::MidiMessageSequence s;
    s.addEvent (at (juce::MidiMessage::tempoMetaEvent (500000), 0));
    s.addEvent (at (juce::MidiMessage::controllerEvent (1, 2, 8), 0));
    s.addEvent (at (juce::MidiMessage::channelPressureChange (1, 8), 0));
    s.addEvent (at (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100), 480));
    s.addEvent (at (juce::MidiMessage::noteOff (1, 62), 1440));
    const auto midi = writeMidi (folder.getChildFile ("blown.mid"), {s});

    const auto levelWith = [&] (const juce::StringArray& breath)
    {
        const auto output = folder.getChildFile ("blown.wav");
        juce::StringArray arguments{"--quiet", "--tail", "0.5"};
        arguments.addArray (breath);
        arguments.addArray ({midi.getFullPathName(), output.getFullPathName()});
        const auto result = runRender (arguments);
        EXPECT_EQ (result.exitCode, 0) << result.output;
        const auto wav = readWav (output);
        return wav.has_value() ? rms (wav->audio, 0.9, 1.4, 48000.0) : 0.0f;
    };

    const float wheel = levelWith ({}), cc2 = levelWith ({"--breath", "cc2"}),
                pressure = levelWith ({"--breath=aftertouch"});
    EXPECT_EQ (levelWith ({"--breath", "wheel"}), wheel);
    EXPECT_GT (wheel, 0.005f);
    EXPECT_GT (20.0f * std::log10 (wheel / cc2), 6.0f);
    EXPECT_EQ (cc2, pressure);
}

// With only an output file, the built-in phrase plays at its own times: nothing before its first note
// at 1.82 s, the instrument after it, and the last release at 8 s followed by the tail.
TEST_F (RenderToolTest, OutputAloneRendersTheBuiltInPhrase)
{
    const auto output = folder.getChildFile ("phrase.wav");
    const auto result = runRender ({"--quiet", "--tail", "1", output.getFullPathName()});
    ASSERT_EQ (result.exitCode, 0) << result.output;
    const auto wav = readWav (output);
    ASSERT_TRUE (wav.has_value());
    EXPECT_EQ (wav->audio.getNumSamples(), 9 * 48000);
    EXPECT_EQ (wav->audio.getMagnitude (0, 0, (int) (1.82 * 48000)), 0.0f);
    EXPECT_GT (wav->audio.getMagnitude (0, (int) (1.82 * 48000), 480), 0.0f)
        << "the first note starts at once";
    EXPECT_GT (rms (wav->audio, 2.0, 3.0, 48000.0), 0.005f);
    EXPECT_GT (rms (wav->audio, 6.6, 7.9, 48000.0), 0.005f);
}

// --reference plays the recording from its start beside the MIDI, at the reference level, and the
// render lasts until the later of the two ends, then the tail.
TEST_F (RenderToolTest, ReferencePlaysBesideTheMidi)
{
    const auto recording = folder.getChildFile ("take.flac");
    ASSERT_TRUE (recordings::writeSine (recording, recordings::Format::flac, 44100.0, 2, 2.5, 440.0, 0.5f));
    const auto output = folder.getChildFile ("beside.wav");
    const auto result =
        runRender ({"--quiet", "--tail", "0.5", "--level", "-48", "--ref-level", "-6", "--reference",
                    recording.getFullPathName(), input.getFullPathName(), output.getFullPathName()});
    ASSERT_EQ (result.exitCode, 0) << result.output;
    const auto wav = readWav (output);
    ASSERT_TRUE (wav.has_value());
    EXPECT_EQ (wav->audio.getNumSamples(), 3 * 48000);
    const float expected = 0.5f / std::sqrt (2.0f) * std::pow (10.0f, -6.0f / 20.0f);
    EXPECT_NEAR (rms (wav->audio, 0.1, 2.4, 48000.0), expected, expected * 0.02f);
    EXPECT_LT (rms (wav->audio, 2.55, 3.0, 48000.0), 1e-4f) << "the recording is over";
}

// --demo renders what "Ref + synth" plays: the recording from A to B, then the instrument answering
// with the notes heard in that segment at their distances from A (the first at 3.3 s, so 0.3 s after B is
// reached), until the demo ends two segment lengths after it began. A recording without notes is refused.
TEST_F (RenderToolTest, DemoPlaysTheSegmentThenTheAnswer)
{
    // Two plain tones inside the segment, with silence around them: what the answer answers. The
    // segment itself is checked on a recording that also holds its own time on the left channel.
    const auto tone = [] (int i)
    {
        const double t = i / 48000.0;
        const double hz = t >= 3.3 && t < 3.8 ? 440.0 : t >= 4.2 && t < 4.8 ? 330.0 : 0.0;
        return (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * hz * t));
    };
    const auto tones = folder.getChildFile ("tones.wav");
    ASSERT_TRUE (recordings::write (tones, recordings::Format::wav, 48000.0, 1, 6.0, [&] (int, int i) { return tone (i); }));
    const auto recording = folder.getChildFile ("ramp.wav");
    ASSERT_TRUE (recordings::write (recording, recordings::Format::wav, 48000.0, 2, 6.0,
                                    [&] (int ch, int i) { return ch == 0 ? (float) (i / 48000.0 / 100.0) : tone (i); }));

    const auto render = [&] (const char* level, const juce::File& reference)
    {
        const auto output = folder.getChildFile ("demo.wav");
        output.deleteFile();
        return runRender ({"--quiet", "--tail", "0", "--ref-level", "0", "--level", level,
                           "--reference", reference.getFullPathName(), "--demo", "--from", "3",
                           "--to", "5", output.getFullPathName()});
    };
    const auto output = folder.getChildFile ("demo.wav");

    auto result = render ("-48", recording);
    EXPECT_EQ (result.exitCode, 0) << result.output;
    const auto segmentOnly = readWav (output);
    ASSERT_TRUE (segmentOnly.has_value());
    EXPECT_EQ (segmentOnly->audio.getNumSamples(), (2 * 96000 / 512 + 1) * 512);
    for (int i = 1440; i < 96000; i += 4801)
        ASSERT_NEAR (segmentOnly->audio.getSample (0, i) * 100.0, 3.0 + i / 48000.0, 2e-4) << i;
    EXPECT_EQ (segmentOnly->audio.getMagnitude (0, 96000, segmentOnly->audio.getNumSamples() - 96000), 0.0f);

    result = render ("0", tones);
    EXPECT_EQ (result.exitCode, 0) << result.output;
    const auto withAnswer = readWav (output);
    ASSERT_TRUE (withAnswer.has_value());
    EXPECT_EQ (withAnswer->audio.getMagnitude (0, 96000, (int) (0.25 * 48000)), 0.0f) << "quiet until about 3.3 s";
    EXPECT_GT (withAnswer->audio.getMagnitude (0, (int) (2.25 * 48000), (int) (0.2 * 48000)), 0.0f)
        << "the answer starts";
    EXPECT_GT (rms (withAnswer->audio, 2.35, 2.75, 48000.0), 0.005f);

    const auto silent = folder.getChildFile ("silent.wav");
    ASSERT_TRUE (recordings::write (silent, recordings::Format::wav, 48000.0, 1, 6.0, [] (int, int) { return 0.0f; }));
    result = render ("0", silent);
    EXPECT_NE (result.exitCode, 0);
    EXPECT_TRUE (juce::String (result.output).contains ("no notes for the demo")) << result.output;
}

// A recording whose header claims thousands of channels is refused before anything is sized from it:
// at once, with the count its header gives on one line, and the old output kept.
TEST_F (RenderToolTest, HostileReferenceIsRefusedWithItsReason)
{
    for (const int channels : {4096, 65535})
    {
        SCOPED_TRACE (channels);
        juce::MemoryOutputStream header;
        header.write ("RIFF", 4);
        header.writeInt (36 + 16384);
        header.write ("WAVEfmt ", 8);
        header.writeInt (16);
        header.writeShort (1);
        header.writeShort ((short) channels);
        header.writeInt (44100);
        header.writeInt (44100 * channels * 2);
        header.writeShort ((short) (channels * 2));
        header.writeShort (16);
        header.write ("data", 4);
        header.writeInt (16384);
        const auto recording = folder.getChildFile ("wide.wav");
        juce::MemoryBlock bytes (header.getData(), header.getDataSize());
        bytes.setSize (bytes.getSize() + 16384, true);
        ASSERT_TRUE (recording.replaceWithData (bytes.getData(), bytes.getSize()));

        const auto output = folder.getChildFile ("keep.wav");
        ASSERT_TRUE (output.replaceWithText ("the previous, good render"));
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto result = runRender ({"--reference", recording.getFullPathName(), input.getFullPathName(),
                                        output.getFullPathName()});
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 5000.0);
        EXPECT_NE (result.exitCode, 0);
        const auto lines = juce::StringArray::fromLines (result.output.trim());
        EXPECT_EQ (lines.size(), 1) << result.output;
        EXPECT_TRUE (lines[0].contains (" " + juce::String (channels) + " channels")) << result.output;
        EXPECT_EQ (output.loadFileAsString(), "the previous, good render");
    }
}

namespace
{
// tolvo-render started directly, for what the framework's child process cannot do: send it a signal,
// and cap the size of any file it writes, so that a render which should have been refused cannot
// fill the test machine's disk. Output (standard output and error) comes back through a pipe.
class RenderProcess
{
public:
    explicit RenderProcess (const std::vector<std::string>& arguments, rlim_t maxFileBytes = 64 << 20)
    {
        std::vector<std::string> all{TOLVO_RENDER_PATH};
        all.insert (all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back (a.data());
        argv.push_back (nullptr);

        int fds[2];
        if (pipe (fds) != 0)
            return;
        pid = fork();
        if (pid == 0)
        {
            const rlimit limit{maxFileBytes, maxFileBytes};
            setrlimit (RLIMIT_FSIZE, &limit);
            dup2 (fds[1], STDOUT_FILENO);
            dup2 (fds[1], STDERR_FILENO);
            close (fds[0]);
            close (fds[1]);
            execv (argv[0], argv.data());
            _exit (127);
        }
        close (fds[1]);
        outputPipe = fds[0];
    }

    ~RenderProcess()
    {
        if (pid > 0 && !finished)
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
        if (outputPipe >= 0)
            close (outputPipe);
    }

    void signal (int number) const { kill (pid, number); }

    // Waits for the end; the exit status, or minus the signal's number when one killed the process
    // (a shell would show 128 + n for both, but only an orderly exit has cleaned up).
    int wait (std::string& output)
    {
        char buffer[4096];
        for (ssize_t got; (got = read (outputPipe, buffer, sizeof (buffer))) > 0;)
            output.append (buffer, (size_t) got);
        int status = 0;
        waitpid (pid, &status, 0);
        finished = true;
        return WIFEXITED (status) ? WEXITSTATUS (status) : -WTERMSIG (status);
    }

private:
    pid_t pid = -1;
    int outputPipe = -1;
    bool finished = false;
};

juce::File writeBytes (const juce::File& file, const smf::Bytes& bytes)
{
    EXPECT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
    return file;
}

juce::MemoryBlock contentsOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

// A failed run: one line on standard error naming the reason, a non-zero exit.
void expectRefusal (const juce::String& output, int exitCode, const char* reason)
{
    EXPECT_NE (exitCode, 0);
    const auto lines = juce::StringArray::fromLines (output.trim());
    EXPECT_EQ (lines.size(), 1) << output;
    EXPECT_TRUE (lines[0].startsWith ("tolvo-render: ")) << output;
    EXPECT_TRUE (lines[0].contains (reason)) << output << "\nexpected: " << reason;
}
} // namespace

// An output that is one of the inputs, under whatever name, is refused and the input kept.
TEST_F (RenderToolTest, RefusesToWriteOverItsOwnInputs)
{
    const auto take = folder.getChildFile ("take.wav");
    ASSERT_TRUE (input.copyFileTo (take));
    const auto recording = folder.getChildFile ("ref.wav");
    ASSERT_TRUE (recordings::writeSine (recording, recordings::Format::wav, 48000.0, 1, 1.0, 440.0));
    const auto alias = folder.getChildFile ("alias.wav");
    ASSERT_EQ (link (input.getFullPathName().toRawUTF8(), alias.getFullPathName().toRawUTF8()), 0);

    const struct
    {
        juce::StringArray arguments;
        juce::File protectedFile;
        const char* reason;
    } cases[] = {
        {{take.getFullPathName(), take.getFullPathName()}, take, "it is the MIDI input itself"},
        {{"--reference", recording.getFullPathName(), input.getFullPathName(), recording.getFullPathName()},
         recording,
         "it is the reference recording itself"},
        {{input.getFullPathName(), alias.getFullPathName()}, input, "it is the MIDI input itself"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto before = contentsOf (c.protectedFile);
        const auto result = runRender (c.arguments);
        expectRefusal (result.output, result.exitCode, c.reason);
        EXPECT_TRUE (contentsOf (c.protectedFile) == before);
    }
}

// An existing output that is not a regular file stays what it is: no rename over a FIFO, a link or a
// device (the device case needs the right to make one, so it runs as root only).
TEST_F (RenderToolTest, RefusesOutputsThatAreNotRegularFiles)
{
    const auto fifo = folder.getChildFile ("pipe.wav");
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0644), 0);
    const auto target = folder.getChildFile ("good.wav");
    ASSERT_TRUE (target.replaceWithText ("the previous, good render"));
    const auto link = folder.getChildFile ("link.wav");
    ASSERT_EQ (symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    const auto device = folder.getChildFile ("null.wav");
    const bool haveDevice = mknod (device.getFullPathName().toRawUTF8(), S_IFCHR | 0666, makedev (1, 3)) == 0;

    const struct
    {
        juce::File output;
        mode_t kind;
        const char* reason;
    } cases[] = {
        {fifo, S_IFIFO, "it is a FIFO, not a regular file; name a new file or a regular one"},
        {link, S_IFLNK, "it is a symbolic link; name the file it points to, or a new file"},
        {device, S_IFCHR, "it is a device, not a regular file; name a new file or a regular one"},
    };
    for (const auto& c : cases)
    {
        if (c.kind == S_IFCHR && !haveDevice)
            continue;
        SCOPED_TRACE (c.output.getFileName());
        const auto result = runRender ({input.getFullPathName(), c.output.getFullPathName()});
        expectRefusal (result.output, result.exitCode, c.reason);
        struct stat after
        {
        };
        ASSERT_EQ (lstat (c.output.getFullPathName().toRawUTF8(), &after), 0);
        EXPECT_EQ (after.st_mode & S_IFMT, c.kind);
    }
    EXPECT_EQ (target.loadFileAsString(), "the previous, good render");
}

// Inputs that are not regular files are refused by what they are, before anything opens them: a FIFO
// would block the open for good, and /dev/zero would be read without end.
TEST_F (RenderToolTest, RefusesInputsThatAreNotRegularFiles)
{
    const auto fifo = folder.getChildFile ("pipe.mid");
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0644), 0);
    const auto output = folder.getChildFile ("keep.wav").getFullPathName();
    const auto in = input.getFullPathName();

    const struct
    {
        juce::StringArray arguments;
        const char* reason;
    } cases[] = {
        {{folder.getFullPathName(), output}, "it is a folder, not a regular file"},
        {{fifo.getFullPathName(), output}, "it is a FIFO, not a regular file"},
        {{"/dev/zero", output}, "it is a device, not a regular file"},
        {{"--reference", fifo.getFullPathName(), in, output}, "it is a FIFO, not a regular file"},
        {{"--reference", "/dev/zero", in, output}, "it is a device, not a regular file"},
        {{"--reference", folder.getFullPathName(), in, output}, "it is a folder, not a regular file"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto result = runRender (c.arguments);
        expectRefusal (result.output, result.exitCode, c.reason);
    }
    EXPECT_FALSE (juce::File (output).exists());
}

// MIDI files whose timing or lengths cannot be trusted: each refused with its reason, none rendered.
TEST_F (RenderToolTest, RefusesMidiFilesWithBadTiming)
{
    using namespace smf;
    const auto note = oneNote (480);
    const struct
    {
        const char* name;
        Bytes bytes;
        const char* reason;
    } cases[] = {
        {"SMPTE, 0 ticks a frame", file (header (0, 1, 0xe700), {track (note)}),
         "SMPTE timing with 0 ticks per frame"},
        {"division 0", file (header (0, 1, 0), {track (note)}),
         "has a time division of 0 ticks per quarter note"},
        {"tempo 0", file (header (0, 1, 480), {track (join ({tempo (0, 0), note}))}),
         "sets a tempo of 0 at tick 0 (track 1, byte 26)"},
        {"five-byte number",
         file (header (0, 1, 480),
               {track (join ({Bytes{0x80, 0x80, 0x80, 0x80, 0x00, 0x90, 62, 100}, endOfTrack()}))}),
         "holds a variable-length number longer than 4 bytes (track 1, byte 22)"},
        {"track longer than the file", file (header (0, 1, 480), {track (note, 1000)}),
         "has a chunk whose length runs past the end of the file"},
        {"meta event longer than its track",
         file (header (0, 1, 480), {track (join ({event (0, {0xff, 0x03, 0x40, 'a'}), note}))}),
         "has an event that runs past the end of its track"},
        {"track shorter than its events", file (header (0, 1, 480), {track (note, 5), note}),
         "has an event that runs past the end of its track (track 1, byte 27)"},
        {"a track missing", file (header (1, 2, 480), {track (note)}), "promises 2 tracks but holds 1"},
        {"no notes", file (header (0, 1, 480), {track (join ({event (0, {0xb0, 1, 64}), endOfTrack (480)}))}),
         "no notes in '"},
        {"only keyswitches",
         file (header (0, 1, 480),
               {track (join ({event (0, {0x90, 24, 100}), event (240, {0x90, 35, 90}), event (240, {0x80, 24, 0}),
                              endOfTrack (480)}))}),
         "', only keyswitches"},
    };

    const auto output = folder.getChildFile ("keep.wav");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (output.replaceWithText ("the previous, good render"));
        const auto midi = writeBytes (folder.getChildFile ("hostile.mid"), c.bytes);
        const auto result = runRender ({midi.getFullPathName(), output.getFullPathName()});
        expectRefusal (result.output, result.exitCode, c.reason);
        EXPECT_EQ (output.loadFileAsString(), "the previous, good render");
    }
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 3) << "nothing half-written left behind";
}

// A render longer than the limit is refused before anything is written: an event 142 years away,
// a ten-hour note, and --max-length both lowering and raising the limit.
TEST_F (RenderToolTest, RefusesRunawayLengths)
{
    using namespace smf;
    // One tick a quarter note at the slowest tempo there is (16.777215 s), after the longest delta time
    // there is (2^28 - 1 ticks): 4503599342.2 s, 4 s of tail after it.
    const auto farAway =
        writeBytes (folder.getChildFile ("far.mid"),
                    file (header (0, 1, 1), {track (join ({tempo (0, 0xffffff), oneNote (0x0fffffff)}))}));
    // 960 ticks a second at the default 120 bpm: a note of ten hours.
    const auto tenHours = writeBytes (folder.getChildFile ("ten-hours.mid"),
                                      file (header (0, 1, 480), {track (oneNote (960u * 36000u))}));
    const auto output = folder.getChildFile ("keep.wav");
    const auto in = input.getFullPathName(), out = output.getFullPathName();

    const struct
    {
        juce::StringArray arguments;
        const char* reason;
    } cases[] = {
        {{farAway.getFullPathName(), out},
         "the render would last 1250999:49:06 (4503599346.2 s), longer than the limit of 6:00:00; raise it "
         "with "
         "--max-length SECONDS"},
        {{tenHours.getFullPathName(), out},
         "the render would last 10:00:04 (36004.0 s), longer than the limit of 6:00:00"},
        {{"--max-length", "5", in, out},
         "the render would last 0:00:06 (5.5 s), longer than the limit of 0:00:05"},
        {{"--max-length", "0", in, out}, "--max-length takes a number from 1 to 31536000"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        ASSERT_TRUE (output.replaceWithText ("the previous, good render"));
        std::vector<std::string> arguments;
        for (const auto& a : c.arguments)
            arguments.push_back (a.toStdString());
        RenderProcess process (arguments);
        std::string text;
        const int exitCode = process.wait (text);
        expectRefusal (text, exitCode, c.reason);
        EXPECT_EQ (output.loadFileAsString(), "the previous, good render");
    }

    const auto allowed = runRender ({"--quiet", "--max-length", "5.5", in, out});
    EXPECT_EQ (allowed.exitCode, 0) << allowed.output;
}

// A render that cannot fit in the free space of the output's file system is refused before it starts.
TEST_F (RenderToolTest, RefusesARenderTheDiskCannotHold)
{
    struct statvfs disk
    {
    };
    ASSERT_EQ (statvfs (folder.getFullPathName().toRawUTF8(), &disk), 0);
    const double freeBytes = (double) disk.f_bavail * (double) disk.f_frsize;
    const double bytesPerSecond = 192000.0 * 2 * 4;
    const auto seconds = (std::uint32_t) (freeBytes / bytesPerSecond * 1.25) + 10;
    if (seconds > 30000000u)
        GTEST_SKIP() << "more free space than --max-length can reach";

    // One tick a second: a note as long as the disk cannot hold at 192 kHz in 32-bit float.
    using namespace smf;
    const auto longNote =
        writeBytes (folder.getChildFile ("long.mid"),
                    file (header (0, 1, 1), {track (join ({tempo (0, 1000000), oneNote (seconds)}))}));
    const auto output = folder.getChildFile ("keep.wav");
    ASSERT_TRUE (output.replaceWithText ("the previous, good render"));

    RenderProcess process ({"--rate", "192000", "--bits", "32", "--max-length", "31536000",
                            longNote.getFullPathName().toStdString(),
                            output.getFullPathName().toStdString()});
    std::string text;
    const int exitCode = process.wait (text);
    expectRefusal (text, exitCode, "and its file system has");
    EXPECT_TRUE (
        juce::String (text).contains ("cannot write '" + output.getFullPathName() + "': the render needs "))
        << text;
    EXPECT_EQ (output.loadFileAsString(), "the previous, good render");
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 3);
}

// Ctrl-C or SIGTERM in the middle of a render: the temporary file goes, the old output stays, and the
// exit status is the shell's for that signal.
TEST_F (RenderToolTest, AnInterruptedRenderRemovesItsTemporaryFile)
{
    // A note of 1000 s: long enough to be caught mid-render.
    const auto longNote =
        writeBytes (folder.getChildFile ("long.mid"),
                    smf::file (smf::header (0, 1, 480), {smf::track (smf::oneNote (960000))}));
    const auto output = folder.getChildFile ("keep.wav");

    for (const int signal : {SIGINT, SIGTERM})
    {
        SCOPED_TRACE (signal);
        ASSERT_TRUE (output.replaceWithText ("the previous, good render"));
        const auto filesBefore = folder.getNumberOfChildFiles (juce::File::findFiles);

        RenderProcess process (
            {"--quiet", longNote.getFullPathName().toStdString(), output.getFullPathName().toStdString()},
            1 << 30);
        // Wait until the temporary file holds audio, so the render is under way.
        bool rendering = false;
        for (int i = 0; i < 1000 && !rendering; ++i)
        {
            for (const auto& f : folder.findChildFiles (juce::File::findFiles, false))
                rendering = rendering || (f.getFileName().contains ("_temp") && f.getSize() > 100000);
            if (!rendering)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        ASSERT_TRUE (rendering) << "the render never started";

        process.signal (signal);
        std::string text;
        EXPECT_EQ (process.wait (text), 128 + signal) << text;
        EXPECT_TRUE (
            juce::String (text).contains ("interrupted; '" + output.getFullPathName() + "' left as it was"))
            << text;
        EXPECT_EQ (output.loadFileAsString(), "the previous, good render");
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), filesBefore)
            << "no temporary file left";
    }
}

// The ranges in --help and in the refusals are the parameter table's and the wind settings' own: the
// worked values of the instrument's four parameters and of the wind options.
TEST_F (RenderToolTest, HelpGivesTheParameterRangesAndDefaults)
{
    const auto help = runRender ({"--help"}).output;
    for (const char* line :
         {"--level DB        master level, -48 to 6 dB (default 0)",
          "--room X          reverb amount, 0 to 1 (default 0.3)",
          "--a4 HZ           tuning of A4, 420 to 460 Hz (default 446)",
          "--ref-level DB    reference level, -48 to 6 dB (default -6)",
          "--breath-curve X  breath curve, -1 (soft: loud early) to 1 (hard: loud late) (default 0)",
          "--transpose SEMITONES\n                    played notes moved by whole semitones, -35 to 35 "
          "(default 0)",
          "--bend-range SEMITONES\n                    the pitch wheel's reach either way, 1 to 24 semitones "
          "(default 2)",
          "START 0 to 0.9, FULL 0.1 to 1 and at least 0.05 above START\n                    (default 0:1)"})
        EXPECT_TRUE (help.contains (line)) << line << "\n" << help;
}

namespace
{
// The wind options, measured on what they play.
class RenderWindTest : public RenderToolTest
{
protected:
    // D4 (or `note`) held from 0.5 s to 1.5 s with the vibrato keyswitched off (F1), so that its pitch
    // holds still, after `first` at the start.
    juce::File steadyNote (const char* name, int note, std::initializer_list<juce::MidiMessage> first = {})
    {
        juce::MidiMessageSequence s;
        s.addEvent (at (juce::MidiMessage::tempoMetaEvent (500000), 0));
        s.addEvent (at (juce::MidiMessage::noteOn (1, 29, (juce::uint8) 100), 0));
        s.addEvent (at (juce::MidiMessage::noteOff (1, 29), 120));
        for (const auto& message : first)
            s.addEvent (at (message, 0));
        s.addEvent (at (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 480));
        s.addEvent (at (juce::MidiMessage::noteOff (1, note), 1440));
        return writeMidi (folder.getChildFile (name), {s});
    }

    // `midi` rendered with `arguments` beside no reverb and a short tail; the file's bytes go to `bytes`.
    Wav render (const juce::File& midi, const juce::StringArray& arguments,
                juce::MemoryBlock* bytes = nullptr)
    {
        const auto output = folder.getChildFile ("wind.wav");
        juce::StringArray all{"--quiet", "--room", "0", "--tail", "0.2"};
        all.addArray (arguments);
        all.addArray ({midi.getFullPathName(), output.getFullPathName()});
        const auto result = runRender (all);
        EXPECT_EQ (result.exitCode, 0) << all.joinIntoString (" ") << ": " << result.output;
        if (bytes != nullptr)
            output.loadFileAsData (*bytes);
        return readWav (output).value_or (Wav{});
    }

    // The held note from 1.0 s to 1.4 s, well after its attack.
    static bool holdsTheNote (const Wav& wav)
    {
        return wav.sampleRate > 0 && wav.audio.getNumSamples() >= (int) (1.4 * wav.sampleRate);
    }

    static double pitchOf (const Wav& wav)
    {
        return holdsTheNote (wav)
                   ? autocorrelationPitch (wav.audio.getReadPointer (0, (int) (1.0 * wav.sampleRate)),
                                           (int) (0.4 * wav.sampleRate), wav.sampleRate)
                   : 0.0;
    }

    static float levelOf (const Wav& wav)
    {
        return holdsTheNote (wav) ? rms (wav.audio, 1.0, 1.4, wav.sampleRate) : 0.0f;
    }
};

constexpr double fullBend = 8191.0 / 8192.0; // the wheel's top, 16383, is one step short of the range
} // namespace

// Each measured against the note the processor plays without the option: --transpose in whole
// semitones (down to -35, an octave split that keeps both parts in range), and --bend-range under a
// full bend, the default range and a fraction among them.
TEST_F (RenderWindTest, TransposeAndBendRangeMoveThePitch)
{
    const auto bent = steadyNote ("bent.mid", 62, {juce::MidiMessage::pitchWheel (1, 16383)});
    const struct
    {
        juce::StringArray arguments;
        int played;
        bool bend;
        int untransposed; // the note rendered plainly to compare with
        double semitones; // above the untransposed note
    } cases[] = {
        {{"--transpose", "12"}, 62, false, 62, 12.0},
        {{"--transpose", "-14"}, 62, false, 62, -14.0},
        {{"--transpose", "-35"}, 90, false, 55, 0.0},
        {{"--bend-range", "7"}, 62, true, 62, 7.0 * fullBend},
        {{"--bend-range", "12.5"}, 62, true, 62, 12.5 * fullBend},
        {{}, 62, true, 62, 2.0 * fullBend},
    };

    std::map<int, double> plainPitch;
    for (const int note : {55, 62})
        plainPitch[note] = pitchOf (render (steadyNote ("plain.mid", note), {}));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto midi = c.bend ? bent : steadyNote ("played.mid", c.played);
        const double ratio = pitchOf (render (midi, c.arguments)) / plainPitch[c.untransposed];
        std::cout << "[ measured ] "
                  << (c.arguments.isEmpty() ? "no option" : c.arguments.joinIntoString (" "))
                  << (c.bend ? ", full bend" : "") << ": ratio " << ratio << std::endl;
        const double expected = std::pow (2.0, c.semitones / 12.0);
        EXPECT_NEAR (ratio, expected, expected * 0.002);
    }
}

// --scale and --keyboard-map retune the played notes: measured against the plain note the tuned one
// lies nearest, 19 equal steps and a map of just intonation with its reference moved, at --a4 440.
TEST_F (RenderWindTest, ScaleAndKeyboardMapRetuneThePlayedNotes)
{
    const auto scale19 = folder.getChildFile ("19.scl");
    juce::String text = "19 equal\n19\n";
    for (int k = 1; k <= 19; ++k)
        text << juce::String (1200.0 * k / 19, 6) << "\n";
    ASSERT_TRUE (scale19.replaceWithText (text));
    const auto just = folder.getChildFile ("just.scl");
    ASSERT_TRUE (just.replaceWithText ("just\n12\n16/15\n9/8\n6/5\n5/4\n4/3\n45/32\n3/2\n8/5\n5/3\n9/5\n15/8\n2/1\n"));
    const auto map = folder.getChildFile ("d.kbm");
    ASSERT_TRUE (map.replaceWithText ("12\n0\n127\n60\n62\n297.0\n12\n0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n"));

    const struct
    {
        juce::StringArray arguments;
        int played;
        double expectedHz;
    } cases[] = {
        {{"--scale", scale19.getFullPathName()}, 62, 440.0 * std::pow (2.0, -7.0 / 19.0)},
        {{"--scale", just.getFullPathName(), "--keyboard-map", map.getFullPathName()}, 64, 297.0 / (9.0 / 8.0) * 5.0 / 4.0},
        {{"--keyboard-map", map.getFullPathName()}, 62, 297.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const int nearest = (int) std::lround (69.0 + 12.0 * std::log2 (c.expectedHz / 440.0));
        const double plain = pitchOf (render (steadyNote ("plain.mid", nearest), {"--a4", "440"}));
        auto arguments = c.arguments;
        arguments.addArray ({"--a4", "440"});
        const double tuned = pitchOf (render (steadyNote ("played.mid", c.played), arguments));
        const double measured = tuned / plain * 440.0 * std::pow (2.0, (nearest - 69) / 12.0);
        EXPECT_NEAR (1200.0 * std::log2 (measured / c.expectedHz), 0.0, 0.5);
    }
}

// --setup bflat sounds a whole tone below the same take under --setup cc2, and its breath is CC2:
// CC2 at 0 closes the sound, while CC1, low or high, leaves the level as it is.
TEST_F (RenderWindTest, SetupBflatSoundsAToneLowerAndBlowsWithCC2)
{
    const auto breath = [this] (const char* name, int controller, int value)
    { return steadyNote (name, 62, {juce::MidiMessage::controllerEvent (1, controller, value)}); };
    const auto blown = breath ("cc2.mid", 2, 100);

    const auto bflat = render (blown, {"--setup", "bflat"});
    const double ratio = pitchOf (bflat) / pitchOf (render (blown, {"--setup", "cc2"}));
    std::cout << "[ measured ] --setup bflat against --setup cc2: ratio " << ratio << std::endl;
    const double wholeToneDown = std::pow (2.0, -2.0 / 12.0);
    EXPECT_NEAR (ratio, wholeToneDown, wholeToneDown * 0.002);

    EXPECT_GT (levelOf (bflat), 0.005f);
    EXPECT_LT (levelOf (render (breath ("no-breath.mid", 2, 0), {"--setup", "bflat"})), 1e-5f);
    const float cc1Low = levelOf (render (breath ("cc1-low.mid", 1, 10), {"--setup", "bflat"}));
    EXPECT_GT (cc1Low, 0.005f);
    EXPECT_EQ (levelOf (render (breath ("cc1-high.mid", 1, 120), {"--setup", "bflat"})), cc1Low);
}

// Below the window's start the instrument is silent; above it, and above a window of the narrowest
// width allowed, it plays.
TEST_F (RenderWindTest, BreathRangeSilencesBreathBelowItsStart)
{
    const struct
    {
        int wheel; // CC1, the default breath
        const char* range;
        bool sounds;
    } cases[] = {
        {25, nullptr, true}, // 0.2 blows by default
        {25, "0.3:1", false},
        {50, "0.3:1", true},
        {50, "0.3:0.35", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.wheel) + " " + (c.range != nullptr ? c.range : "default"));
        const auto midi = steadyNote ("wheel.mid", 62, {juce::MidiMessage::controllerEvent (1, 1, c.wheel)});
        const auto level = levelOf (render (
            midi, c.range != nullptr ? juce::StringArray{"--breath-range", c.range} : juce::StringArray{}));
        if (c.sounds)
            EXPECT_GT (level, 0.005f);
        else
            EXPECT_LT (level, 1e-5f);
    }
}

// Options given with --setup win over its row, before it or after it: each pair renders the same bytes.
TEST_F (RenderWindTest, OptionsOverrideTheSetupInAnyOrder)
{
    // Breath on CC2 and a different one as channel pressure, so every source sounds its own way.
    const auto take = steadyNote (
        "take.mid", 62,
        {juce::MidiMessage::controllerEvent (1, 2, 100), juce::MidiMessage::channelPressureChange (1, 30)});
    const auto bytesOf = [&] (const juce::StringArray& arguments)
    {
        juce::MemoryBlock bytes;
        render (take, arguments, &bytes);
        return bytes;
    };
    const auto cc2Setup = bytesOf ({"--setup", "cc2"}), cc2Straight = bytesOf ({"--breath", "cc2"});
    ASSERT_GT (cc2Setup.getSize(), 100000u);
    ASSERT_FALSE (cc2Setup == cc2Straight) << "the set-up's breath range changes the sound";

    const struct
    {
        juce::StringArray arguments;
        const juce::MemoryBlock& sameAs;
    } cases[] = {
        {{"--setup", "bflat", "--transpose", "0"}, cc2Setup},
        {{"--transpose", "0", "--setup", "bflat"}, cc2Setup},
        {{"--breath-range", "0:1", "--setup", "cc2"}, cc2Straight},
        {{"--setup", "pressure", "--breath", "cc2", "--breath-range", "0:1"}, cc2Straight},
        {{"--breath", "cc2", "--breath-range", "0:1", "--setup", "pressure"}, cc2Straight},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        EXPECT_TRUE (bytesOf (c.arguments) == c.sameAs);
    }
}

// Every wind value out of its range: one line with the reason, the usage exit status, the old output
// kept and nothing half-written.
TEST_F (RenderToolTest, RefusesWindSettingsOutOfRange)
{
    const auto output = folder.getChildFile ("keep.wav");
    const auto in = input.getFullPathName(), out = output.getFullPathName();
    const struct
    {
        juce::StringArray arguments;
        const char* reason;
    } cases[] = {
        {{"--setup", "alto", in, out},
         "option --setup takes cc2, cc11, pressure, bflat or eflat, not 'alto'"},
        {{in, out, "--setup"}, "option --setup needs a value"},
        {{"--breath-range", "0.5", in, out},
         "option --breath-range takes START:FULL, two numbers such as 0.1:0.9, not '0.5'"},
        {{"--breath-range", "0.1:0.9:1", in, out},
         "takes START:FULL, two numbers such as 0.1:0.9, not '0.1:0.9:1'"},
        {{"--breath-range", ":0.9", in, out}, "takes START:FULL, two numbers such as 0.1:0.9, not ':0.9'"},
        {{"--breath-range", "0.95:1", in, out},
         "option --breath-range takes a START from 0 to 0.9, not '0.95:1'"},
        {{"--breath-range", "-0.1:1", in, out}, "takes a START from 0 to 0.9, not '-0.1:1'"},
        {{"--breath-range", "0.2:1.5", in, out},
         "option --breath-range takes a FULL from 0.1 to 1, not '0.2:1.5'"},
        {{"--breath-range", "0.5:0.52", in, out},
         "option --breath-range takes a FULL at least 0.05 above START, not '0.5:0.52'"},
        {{"--breath-range", "0.6:0.4", in, out}, "takes a FULL at least 0.05 above START, not '0.6:0.4'"},
        {{"--breath-curve", "1.5", in, out}, "option --breath-curve takes a number from -1 to 1, not '1.5'"},
        {{"--breath-curve", "soft", in, out},
         "option --breath-curve takes a number from -1 to 1, not 'soft'"},
        {{"--bend-range", "0.5", in, out}, "option --bend-range takes a number from 1 to 24, not '0.5'"},
        {{"--bend-range", "25", in, out}, "option --bend-range takes a number from 1 to 24, not '25'"},
        {{"--transpose", "36", in, out}, "option --transpose takes a number from -35 to 35, not '36'"},
        {{"--transpose", "-36", in, out}, "option --transpose takes a number from -35 to 35, not '-36'"},
        {{"--transpose", "1.5", in, out}, "option --transpose takes a whole number, not '1.5'"},
        {{"--setup", "bflat", "--transpose", "40", in, out},
         "option --transpose takes a number from -35 to 35"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        ASSERT_TRUE (output.replaceWithText ("the previous, good render"));
        const auto result = runRender (c.arguments);
        expectRefusal (result.output, result.exitCode, c.reason);
        EXPECT_EQ (result.exitCode, 2) << "the exit status of a command line that cannot be read";
        EXPECT_EQ (output.loadFileAsString(), "the previous, good render");
    }
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 2) << "nothing half-written left behind";
}

// MIDI alone plays the bare engine; a reference recording brings in the whole processor. Beside a
// silent recording the processor must give the same bits: keyswitches, the wheel with its fine part,
// expression, bends, a bend range by RPN, a profile or an instrument, a tuning and the wind set-up, at
// several rates and block lengths, the room on.
TEST_F (RenderToolTest, TheBareEngineRendersWhatTheProcessorDoes)
{
    juce::MidiMessageSequence phrase;
    phrase.addEvent (at (juce::MidiMessage::tempoMetaEvent (500000), 0));
    for (const int keyswitch : {25, 27, 30, 34})
        phrase.addEvent (at (juce::MidiMessage::noteOn (1, keyswitch, (juce::uint8) 100), 0));
    for (const auto& [controller, value, ticks] : {std::tuple{101, 0, 0}, std::tuple{100, 0, 0}, std::tuple{6, 5, 0},
                                                   std::tuple{1, 70, 30}, std::tuple{33, 99, 31}, std::tuple{11, 90, 500},
                                                   std::tuple{1, 110, 900}, std::tuple{11, 40, 1300}})
        phrase.addEvent (at (juce::MidiMessage::controllerEvent (1, controller, value), ticks));
    phrase.addEvent (at (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 90), 10));
    phrase.addEvent (at (juce::MidiMessage::pitchWheel (1, 10000), 200));
    phrase.addEvent (at (juce::MidiMessage::noteOn (1, 65, (juce::uint8) 110), 400)); // legato
    phrase.addEvent (at (juce::MidiMessage::noteOff (1, 62), 450));
    phrase.addEvent (at (juce::MidiMessage::pitchWheel (1, 6000), 700));
    phrase.addEvent (at (juce::MidiMessage::noteOff (1, 65), 900));
    phrase.addEvent (at (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 64), 960));
    phrase.addEvent (at (juce::MidiMessage::noteOff (1, 69), 1400));
    const auto midi = writeMidi (folder.getChildFile ("everything.mid"), {phrase});

    juce::String envelope;
    for (int b = 0; b < 22; ++b)
        envelope << juce::String (3.0 * std::sin (0.7 * b), 3) << (b < 21 ? " " : "");
    const auto profile = folder.getChildFile ("shaped.tolvoprofile");
    ASSERT_TRUE (profile.replaceWithText ("<PROFILE version=\"1\" name=\"shaped\" envelope=\"" + envelope +
                                          "\" dynamicsSlope=\"" + envelope + "\" lowHarmonics=\"1 -1 2 -2 0.5 0\" noise=\"" +
                                          juce::String::repeatedString ("-1.5 ", 16) + "-1.5\"/>"));
    const auto scale = folder.getChildFile ("just.scl");
    ASSERT_TRUE (scale.replaceWithText ("just\n12\n16/15\n9/8\n6/5\n5/4\n4/3\n45/32\n3/2\n8/5\n5/3\n9/5\n15/8\n2/1\n"));
    const auto silence = folder.getChildFile ("silence.wav");
    ASSERT_TRUE (recordings::write (silence, recordings::Format::wav, 48000.0, 2, 0.1, [] (int, int) { return 0.0f; }));

    const struct
    {
        const char *rate, *block;
        juce::StringArray sound;
    } cases[] = {
        {"48000", "512", {"--a4", "443.7", "--profile", profile.getFullPathName()}},
        {"44100", "1", {"--profile", profile.getFullPathName(), "--a4", "443.7"}},
        {"96000", "333", {"--instrument", "Clarinet"}},
    };
    for (const auto& [rate, block, sound] : cases)
    {
        SCOPED_TRACE (juce::String (rate) + " Hz, blocks of " + block + ", " + sound.joinIntoString (" "));
        const auto render = [&, &rate = rate, &block = block, &sound = sound] (const juce::StringArray& extra, const char* name)
        {
            juce::StringArray arguments{"--quiet", "--tail", "0.5", "--bits", "32", "--rate", rate, "--block", block,
                                        "--room", "0.4", "--level", "-3.3", "--scale", scale.getFullPathName(),
                                        "--transpose", "1", "--breath-range", "0.1:0.9"};
            arguments.addArray (sound);
            arguments.addArray (extra);
            const auto output = folder.getChildFile (name);
            arguments.addArray ({midi.getFullPathName(), output.getFullPathName()});
            const auto result = runRender (arguments);
            EXPECT_EQ (result.exitCode, 0) << result.output;
            return readWav (output);
        };
        const auto bare = render ({}, "bare.wav");
        const auto whole = render ({"--reference", silence.getFullPathName()}, "whole.wav");
        ASSERT_TRUE (bare && whole);
        ASSERT_EQ (bare->audio.getNumSamples(), whole->audio.getNumSamples());
        EXPECT_GT (bare->audio.getRMSLevel (0, 0, bare->audio.getNumSamples()), 0.01f);
        for (int channel = 0; channel < 2; ++channel)
            EXPECT_EQ (std::memcmp (bare->audio.getReadPointer (channel), whole->audio.getReadPointer (channel),
                                    sizeof (float) * (size_t) bare->audio.getNumSamples()),
                       0)
                << "channel " << channel;
    }
}
