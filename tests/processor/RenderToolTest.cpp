// tolvo-render as a user runs it: the built executable on MIDI files made here with the framework's
// MIDI writer, its WAV files read back with the framework's WAV reader.

#include "RecordingFixtures.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>

#ifndef TOLVO_RENDER_PATH
#error "TOLVO_RENDER_PATH must name the built tolvo-render"
#endif

namespace
{
struct RunResult
{
    // Is -1 when the executable could not be started, so a run that never happened fails the
    // checks for exit code 0 and carries its reason in `output`.
    int exitCode;
    juce::String output; // standard output and error together
};

// Runs the tool once and blocks until it has ended. The arguments go over as a list, one element
// each, so temporary paths with spaces need no quoting.
RunResult runRender (const juce::StringArray& arguments)
{
    juce::StringArray command{TOLVO_RENDER_PATH};
    command.addArray (arguments);
    juce::ChildProcess process;
    if (!process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return {-1, "could not start"};
    // Reads to the end of the output before waiting. The other way round, a child that printed
    // more than the pipe holds would block on its write while this process waited for it to exit.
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
    // A FileOutputStream opened on an existing file appends to it, so an old file must go first or
    // the new MIDI data would land behind the old.
    file.deleteFile();
    juce::FileOutputStream out (file);
    // EXPECT rather than ASSERT, because the fatal macros return without a value and so only
    // compile in functions returning void. The same holds for the lambdas below that return a
    // level or a Wav.
    EXPECT_TRUE (out.openedOk());
    EXPECT_TRUE (midi.writeTo (out));
    return file;
}

// Takes the message by value and returns the stamped copy, so an event can be built and placed in
// one expression. Ticks become seconds only through the tempo events and the 480 ticks per quarter
// set in writeMidi.
juce::MidiMessage at (juce::MidiMessage m, double ticks)
{
    m.setTimeStamp (ticks);
    return m;
}

// Two notes of one beat each at 120 bpm: sound from 0.5 s to 1.5 s, the last event at 1.5 s.
juce::MidiMessageSequence twoNotes()
{
    juce::MidiMessageSequence s;
    // Tempo is given in microseconds per quarter note: 500000 is 0.5 s a beat, so tick 480 falls
    // at 0.5 s, 960 at 1.0 s and 1440 at 1.5 s.
    s.addEvent (at (juce::MidiMessage::tempoMetaEvent (500000), 0));
    s.addEvent (at (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100), 480));
    s.addEvent (at (juce::MidiMessage::noteOff (1, 62), 960));
    // Shares tick 960 with the note-off before it. addEvent keeps events of equal time in the
    // order they were added, so the first note is released before the second starts.
    s.addEvent (at (juce::MidiMessage::noteOn (1, 66, (juce::uint8) 100), 960));
    s.addEvent (at (juce::MidiMessage::noteOff (1, 66), 1440));
    return s;
}

// The header values the tests check, along with the whole file decoded to float. readWav fills it
// by position, so the order of the fields matters.
struct Wav
{
    double sampleRate = 0;
    int channels = 0, bits = 0;
    bool floatingPoint = false;
    juce::AudioBuffer<float> audio;
};

// Gives an empty optional when no WAV reader can be made for the file. Callers check has_value()
// before they look at the audio.
std::optional<Wav> readWav (const juce::File& file)
{
    juce::WavAudioFormat format;
    // The reader takes over the released stream, and the `true` has the format delete that stream
    // if it can't open it, so nothing leaks on either path.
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
    // Loads the whole file into memory, converting integer samples to float. The returned Wav no
    // longer depends on the file, so a test may render to the same path again while it still holds
    // an earlier result.
    reader->read (&wav.audio, 0, (int) reader->lengthInSamples, 0, true, true);
    return wav;
}

// Level of the first channel only, between two times in seconds. The times are truncated to sample
// positions and must lie inside the buffer: 0.9 to 1.4 s at 48 kHz is a window of about 24000
// samples starting near 43200.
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
        // Picks a name not yet taken, so tests that run after or beside one another don't see each
        // other's files.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("tolvo-render-test", "", false);
        // A fatal failure here ends SetUp and skips the test body, so no test runs without its
        // folder. TearDown is still called.
        ASSERT_TRUE (folder.createDirectory());
        input = writeMidi (folder.getChildFile ("phrase.mid"), {twoNotes()});
    }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File folder, input;
};
} // namespace

TEST_F (RenderToolTest, WritesTheRequestedLengthRateAndFormat)
{
    // Several of these lengths are no multiple of the block: 2.5 s at 48 kHz is 120000 samples, or
    // 234.375 blocks of 512. The exact length expected below therefore also shows that the end is
    // not rounded to a whole block.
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
        // Of the three depths, 32 bits means floating-point samples, while 16 and 24 are integers.
        EXPECT_EQ (wav->floatingPoint, c.bits == 32);
        // The last event at 1.5 s plus the tail: with 0.25 s at 44100 Hz that is 1.75 * 44100 =
        // 77175 samples.
        EXPECT_EQ (wav->audio.getNumSamples(), (int) std::ceil ((1.5 + c.tail) * c.rate));

        // Silence until the first note at 0.5 s, then the instrument plays.
        EXPECT_EQ (wav->audio.getMagnitude (0, (int) (0.5 * c.rate)), 0.0f);
        // The window spans the change of notes at 1.0 s and stops before the last release at 1.5
        // s, which is also where the file ends in the case without a tail. 0.005 is about -46 dB
        // below full scale.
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
    // 1.5 s of music and the 4 s tail make 5.5 s, or 264000 samples, the same length the summary
    // must state as "5.50 s".
    EXPECT_EQ (wav->audio.getNumSamples(), (int) std::ceil (5.5 * 48000));

    const auto lines = juce::StringArray::fromLines (result.output.trim());
    ASSERT_EQ (lines.size(), 1) << result.output;
    EXPECT_TRUE (lines[0].contains ("5.50 s")) << lines[0];
    EXPECT_TRUE (lines[0].contains ("peak")) << lines[0];
    EXPECT_TRUE (lines[0].contains ("realtime")) << lines[0];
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
    // Two empty or header-only files would be identical too, so the size has to show that there is
    // audio. At the defaults 5.5 s of stereo takes 264000 * 2 * 3 bytes, about 1.58 MB.
    EXPECT_GT (a.getSize(), 100000u);
    EXPECT_TRUE (a == b);
}

// Tracks and channels merge in time order, and a tempo change moves everything after it: 120 bpm for
// two beats (1 s), then 60 bpm, so a note on another track at beat 3 starts at 2 s, not 1.5 s.
TEST_F (RenderToolTest, MergesTracksAndHonoursTempoChanges)
{
    // The tempo map, the note and the controller sit on separate tracks, and the latter two on
    // channels 5 and 9, so the note comes out at the right time only if the first track's tempo
    // governs the others.
    juce::MidiMessageSequence tempo, notes, more;
    tempo.addEvent (at (juce::MidiMessage::tempoMetaEvent (500000), 0));
    tempo.addEvent (at (juce::MidiMessage::tempoMetaEvent (1000000), 960));
    // Tick 1440 is 480 ticks after the change to 60 bpm, so 1 s + 1 s = 2 s. The release at tick
    // 1920 falls at 3 s.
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
    // The release at 3 s plus the 0.5 s tail. With the tempo change ignored, the release would
    // fall at 2 s and the file would last 2.5 s.
    EXPECT_EQ (wav->audio.getNumSamples(), (int) std::ceil (3.5 * 48000));
    EXPECT_EQ (wav->audio.getMagnitude (0, 2 * 48000), 0.0f) << "nothing sounds before 2 s";
    EXPECT_GT (rms (wav->audio, 2.3, 2.9, 48000.0), 0.005f);
}

TEST_F (RenderToolTest, HelpExplainsTheOptions)
{
    const auto result = runRender ({"--help"});
    EXPECT_EQ (result.exitCode, 0);
    // Each string is checked on its own with EXPECT, so one run reports every option the help text
    // lacks.
    for (const char* option :
         {"--rate", "--block", "--bits", "--level", "--room", "--a4", "--ref-level", "--tail", "--quiet",
          "--reference FILE", "--demo", "--from", "--to", "--breath SOURCE", "[INPUT.mid] OUTPUT.wav"})
        EXPECT_TRUE (result.output.contains (option)) << option;
}

// Each bad input: a one-line reason, a non-zero exit, and the existing output file left as it was.
TEST_F (RenderToolTest, BadInputFailsCleanlyAndKeepsTheOldOutput)
{
    const auto output = folder.getChildFile ("keep.wav");
    const auto notMidi = folder.getChildFile ("notes.txt");
    ASSERT_TRUE (notMidi.replaceWithText ("C D E F G, not a MIDI file"));
    const auto truncated = folder.getChildFile ("truncated.mid");
    // Only the four-byte tag that opens a MIDI file, with no header length or data after it: the
    // start looks right but the file can't be parsed.
    ASSERT_TRUE (truncated.replaceWithText ("MThd"));
    const auto recording = folder.getChildFile ("take.wav");
    // The 2 s length matters to the --from and --to cases below, which quote it or lie just inside
    // or beyond it.
    ASSERT_TRUE (recordings::writeSine (recording, recordings::Format::wav, 48000.0, 1, 2.0, 440.0));
    const auto rec = recording.getFullPathName();

    const auto in = input.getFullPathName(), out = output.getFullPathName();
    // An option takes the next argument as its value whatever it is. So `--tail in out` tries to
    // read the input path as a number, and `--reference in out` tries to open the MIDI file as a
    // recording. Of the two short segments, 1 to 1.02 lasts 0.02 s, and --from 1.99 without --to
    // leaves 0.01 s up to the end of the recording; both are under the 0.05 s minimum.
    const struct
    {
        juce::StringArray arguments;
        // A part of the expected message, not all of it, so a case can leave out paths and other
        // details that vary.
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
        {{in, folder.getFullPathName()}, "it is a folder"},
        {{in, folder.getChildFile ("no/such/folder.wav").getFullPathName()}, "no such folder"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        // Written anew for each case, so output damaged by one case can't make the following ones
        // fail as well.
        ASSERT_TRUE (output.replaceWithText ("the previous, good render"));

        const auto result = runRender (c.arguments);
        EXPECT_NE (result.exitCode, 0);
        const auto lines = juce::StringArray::fromLines (result.output.trim());
        EXPECT_EQ (lines.size(), 1) << result.output;
        // This prefix also tells a refusal by the tool from a failed start, which gives a non-zero
        // exit code and one line of text too.
        EXPECT_TRUE (lines[0].startsWith ("tolvo-render: ")) << result.output;
        EXPECT_TRUE (lines[0].contains (c.reason)) << result.output;
        EXPECT_EQ (output.loadFileAsString(), "the previous, good render");
    }

    // Nothing half-written is left behind either.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 5);
}

// A file recorded from a wind controller: the note is played almost without breath on CC2 and channel
// pressure. Only the matching --breath hears it; by default both are ignored and the wheel's
// resting value blows.
TEST_F (RenderToolTest, BreathOptionChoosesWhichControllerBlows)
{
    juce::MidiMessageSequence s;
    s.addEvent (at (juce::MidiMessage::tempoMetaEvent (500000), 0));
    // Controller 2 is the MIDI breath controller. It and the channel pressure below get the same
    // low value, 8 of 127, before the note starts, so the two options can be compared directly.
    s.addEvent (at (juce::MidiMessage::controllerEvent (1, 2, 8), 0));
    s.addEvent (at (juce::MidiMessage::channelPressureChange (1, 8), 0));
    s.addEvent (at (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100), 480));
    s.addEvent (at (juce::MidiMessage::noteOff (1, 62), 1440));
    const auto midi = writeMidi (folder.getChildFile ("blown.mid"), {s});

    // Renders the same MIDI file with the given extra arguments and returns the level while the
    // note is held (0.5 to 1.5 s). An unreadable output counts as level 0.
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

    // The option's value is given once as a separate argument and once after an equals sign, so
    // both spellings are covered.
    const float wheel = levelWith ({}), cc2 = levelWith ({"--breath", "cc2"}),
                pressure = levelWith ({"--breath=aftertouch"});
    // Exact equality between floats is fair here because equal settings give identical files. It
    // shows that naming the wheel is the same as giving no option.
    EXPECT_EQ (levelWith ({"--breath", "wheel"}), wheel);
    EXPECT_GT (wheel, 0.005f);
    // More than 6 dB means that the wheel's level must be about twice the breath controller's or
    // higher.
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
    // The last release at 8 s plus the 1 s tail given above.
    EXPECT_EQ (wav->audio.getNumSamples(), 9 * 48000);
    EXPECT_EQ (wav->audio.getMagnitude (0, 0, (int) (1.82 * 48000)), 0.0f);
    // Looks at just the 480 samples, or 10 ms, that follow the note's start. Together with the
    // silence required up to that point, this pins the onset to within 10 ms.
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
    // Its 44.1 kHz rate differs from the render's 48 kHz, so a recording played without rate
    // conversion would end too early and miss the expected level. It also outlasts the MIDI's 1.5
    // s, which makes it the later end.
    ASSERT_TRUE (recordings::writeSine (recording, recordings::Format::flac, 44100.0, 2, 2.5, 440.0, 0.5f));
    const auto output = folder.getChildFile ("beside.wav");
    const auto result =
        runRender ({"--quiet", "--tail", "0.5", "--level", "-48", "--ref-level", "-6", "--reference",
                    recording.getFullPathName(), input.getFullPathName(), output.getFullPathName()});
    ASSERT_EQ (result.exitCode, 0) << result.output;
    const auto wav = readWav (output);
    ASSERT_TRUE (wav.has_value());
    // The later end, 2.5 s, plus the 0.5 s tail.
    EXPECT_EQ (wav->audio.getNumSamples(), 3 * 48000);
    // The RMS of a sine is its peak over the square root of 2: 0.5 gives 0.354, and -6 dB scales
    // that by 0.501 to about 0.177. The instrument, at its lowest level, must not disturb this by
    // more than 2 %.
    const float expected = 0.5f / std::sqrt (2.0f) * std::pow (10.0f, -6.0f / 20.0f);
    EXPECT_NEAR (rms (wav->audio, 0.1, 2.4, 48000.0), expected, expected * 0.02f);
    EXPECT_LT (rms (wav->audio, 2.55, 3.0, 48000.0), 1e-4f) << "the recording is over";
}

// --demo renders what "Ref + synth" plays: the recording from A to B, then the instrument answering
// with the phrase's events of that segment (the first at 3.05 s, so 0.05 s after B is reached), until
// the demo ends two segment lengths after it began.
TEST_F (RenderToolTest, DemoPlaysTheSegmentThenTheAnswer)
{
    const auto recording = folder.getChildFile ("ramp.wav");
    // The check below reads each sample as its time in the recording divided by 100, so a sample's
    // value tells which moment of the recording is being played.
    ASSERT_TRUE (recordings::writeTimeRamp (recording, 48000.0, 6.0));

    const auto render = [&] (const char* level)
    {
        const auto output = folder.getChildFile ("demo.wav");
        const auto result = runRender ({"--quiet", "--tail", "0", "--ref-level", "0", "--level", level,
                                        "--reference", recording.getFullPathName(), "--demo", "--from", "3",
                                        "--to", "5", output.getFullPathName()});
        EXPECT_EQ (result.exitCode, 0) << result.output;
        return readWav (output);
    };

    // With the instrument at its lowest level, what remains is the recording's part of the demo.
    const auto segmentOnly = render ("-48");
    ASSERT_TRUE (segmentOnly.has_value());
    // The demo's length is counted in whole blocks, unlike a MIDI render's. Two segments of 96000
    // samples fill exactly 375 blocks of 512, and one more block follows, which gives 192512
    // samples.
    EXPECT_EQ (segmentOnly->audio.getNumSamples(), (2 * 96000 / 512 + 1) * 512);
    // Sample 1440 is 0.03 s into the render and must read as 3.03 s. The step of 4801 is no
    // multiple of 512, so the probes fall at different places within the blocks.
    for (int i = 1440; i < 96000; i += 4801)
        ASSERT_NEAR (segmentOnly->audio.getSample (0, i) * 100.0, 3.0 + i / 48000.0, 2e-4) << i;
    // Exact zero demands two things: the recording stops at B, and -48 mutes the instrument
    // altogether instead of only making it faint.
    EXPECT_EQ (segmentOnly->audio.getMagnitude (0, 96000, segmentOnly->audio.getNumSamples() - 96000), 0.0f);

    const auto withAnswer = render ("0");
    ASSERT_TRUE (withAnswer.has_value());
    // The answer begins 2 s into the render, at sample 96000, and its first event comes 0.05 s
    // later. The window of 0.049 s ends just short of it.
    EXPECT_EQ (withAnswer->audio.getMagnitude (0, 96000, (int) (0.049 * 48000)), 0.0f)
        << "quiet until 3.05 s";
    EXPECT_GT (withAnswer->audio.getMagnitude (0, (int) (2.05 * 48000), 480), 0.0f) << "the answer starts";
    // Lies within the second segment, which runs from 2 to 4 s of the render, and stops before its
    // end.
    EXPECT_GT (rms (withAnswer->audio, 2.2, 3.9, 48000.0), 0.005f);
}
