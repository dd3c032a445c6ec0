// tolvo-render: plays a Standard MIDI File (or the built-in phrase) through the instrument's engine,
// offline and with no audio device, into a WAV file, optionally beside a reference recording or as the
// demo that answers it, which take the whole processor. Everything runs on the main thread, block by
// block, exactly as a host would call the plug-in.

#include "CommandLine.h"
#include "InterruptSignals.h"
#include "MessageThreadScope.h"
#include "processor/MidiBlockFeeder.h"
#include "io/CheckedFileWriter.h"
#include "io/MidiFileReader.h"
#include "OutputTarget.h"
#include "ProgressBar.h"
#include "RenderOptions.h"

#include "engine/DemoPhrase.h"
#include "engine/TolvoEngine.h"
#include "io/RegularFile.h"
#include "processor/EngineSetup.h"
#include "InstrumentChoice.h"
#include "processor/ToneProfileFile.h"
#include "processor/TolvoProcessor.h"
#include "transcription/RecordingTranscriber.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <tuple>

namespace
{
int fail (const std::string& reason, int exitCode = 1)
{
    return CommandLine::fail ("tolvo-render", reason, exitCode);
}

// The knobs, the breath source and the wind set-up, on a processor or on a bare engine alike.
void setKnob (TolvoProcessor& processor, size_t index, float value)
{
    auto* parameter = processor.parameters.getParameter (parameterTable[index].id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

void setKnob (EngineSetup& setup, size_t index, float value)
{
    setup.setKnob (index, value);
}

void setWind (TolvoProcessor& processor, BreathSource source, const WindSettings& wind)
{
    processor.changeSettings (
        [&] (PlayerSettings& settings)
        {
            settings.breathSource = source;
            settings.wind = wind;
        });
}

void setWind (EngineSetup& setup, BreathSource source, const WindSettings& wind)
{
    const auto before = setup.engine.settingsNow();
    auto after = before;
    after.breathSource = source;
    after.wind = wind;
    setup.engine.storeChanged (before, after);
}

struct SoundFiles
{
    juce::File profile, scale, keyboardMap;
};

// The sound the command line asks for: the instrument and the profile (before the parameters, so a
// tuning given on the command line wins over the instrument's or the profile's), the tuning files, the
// knobs, the breath and the wind set-up. A one-line reason for what is refused.
template <typename Target>
std::optional<std::string> setUpSound (Target& target, const RenderOptions& options, const SoundFiles& files)
{
    if (!options.instrumentName.empty())
    {
        juce::String reason;
        const auto instrument = InstrumentChoice::find (options.instrumentName, reason);
        if (!instrument.has_value() || !target.chooseInstrument (*instrument, &reason))
            return reason.toStdString();
    }
    if (!options.profilePath.empty())
    {
        juce::String reason;
        auto profile = ToneProfileFile::read (files.profile, &reason);
        if (!profile.has_value() || !target.setToneProfile (std::move (profile), &reason))
            return "cannot read profile '" + files.profile.getFullPathName().toStdString() + "': " + reason.toStdString();
    }
    for (const auto& [path, file, isScale] : {std::tuple{&options.scalePath, &files.scale, true},
                                              std::tuple{&options.keyboardMapPath, &files.keyboardMap, false}})
    {
        if (path->empty())
            continue;
        juce::String reason;
        if (!(isScale ? target.loadScale (*file, &reason) : target.loadKeyboardMap (*file, &reason)))
            return std::string ("cannot read ") + (isScale ? "scale" : "keyboard map") + " '" +
                   file->getFullPathName().toStdString() + "': " + reason.toStdString();
    }
    for (size_t i = 0; i < parameterTable.size(); ++i)
        if (const auto& value = options.parameterValues[i])
            setKnob (target, i, *value);
    setWind (target, options.breathSource, options.windSettings);
    return std::nullopt;
}

// Every track and channel in one time-ordered list, in seconds, tempo changes applied.
std::optional<MidiFileReader::Result> readMidi (const juce::File& file, std::string& error)
{
    const auto path = file.getFullPathName().toStdString();
    // Only a regular file: /dev/zero would be read without end and a FIFO would block the open.
    if (const auto refusal = RegularFile::refusal (path))
    {
        error = "cannot read '" + path + "': " + *refusal;
        return std::nullopt;
    }
    if ((std::uint64_t) file.getSize() > MidiFileReader::maxFileBytes)
    {
        error = "'" + path + "' is larger than " +
                std::to_string (MidiFileReader::maxFileBytes / (1024 * 1024)) +
                " MB, more than any MIDI file holds";
        return std::nullopt;
    }

    // Read in pieces, so Ctrl-C still stops a read from a slow disk or a network share.
    juce::FileInputStream stream (file);
    if (!stream.openedOk())
    {
        error = "cannot read '" + path + "': " + stream.getStatus().getErrorMessage().toStdString();
        return std::nullopt;
    }
    const auto expected = (std::size_t) file.getSize();
    juce::MemoryBlock bytes (expected);
    constexpr std::size_t piece = 1u << 20;
    std::size_t done = 0;
    while (done < expected && InterruptSignals::received() == 0)
    {
        const auto wanted = (int) std::min (piece, expected - done);
        const auto got = stream.read (static_cast<char*> (bytes.getData()) + done, wanted);
        if (got <= 0)
            break;
        done += (std::size_t) got;
    }
    if (InterruptSignals::received() != 0)
    {
        error = "interrupted while reading '" + path + "'";
        return std::nullopt;
    }
    if (done != expected)
    {
        error = "cannot read '" + path + "': reading failed";
        return std::nullopt;
    }

    auto result = MidiFileReader::read (static_cast<const std::uint8_t*> (bytes.getData()), bytes.getSize());
    if (!result.error.empty())
    {
        error = "'" + path + "' " + result.error;
        return std::nullopt;
    }
    // Keyswitches only choose the articulation; a file of nothing else would render silence.
    const auto sounds = [] (const TimedMidiEvent& e)
    { return (e.bytes[0] & 0xf0) == 0x90 && e.size == 3 && e.bytes[2] > 0 && e.bytes[1] >= lowestPlayingNote; };
    if (!result.hasNotes || std::none_of (result.events.begin(), result.events.end(), sounds))
    {
        error = "no notes in '" + path + "'" + (result.hasNotes ? ", only keyswitches" : "");
        return std::nullopt;
    }
    return result;
}

// The built-in phrase on its own: the set-up rows at the start, every other row at its time.
MidiFileReader::Result builtInPhrase()
{
    MidiFileReader::Result phrase;
    for (const auto& event : demoPhrase)
    {
        const auto bytes = event.message();
        phrase.events.push_back (
            {event.timeSeconds,
             {bytes[0], bytes[1], bytes[2]},
             (std::uint8_t) juce::MidiMessage::getMessageLengthFromFirstByte (bytes[0])});
        phrase.endSeconds = std::max (phrase.endSeconds, event.timeSeconds);
    }
    std::stable_sort (phrase.events.begin(), phrase.events.end(),
                      [] (const auto& a, const auto& b) { return a.seconds < b.seconds; });
    phrase.hasNotes = true;
    return phrase;
}

// "1:02:03": hours, minutes and seconds, for lengths that a reader should grasp at a glance.
std::string clockTime (double seconds)
{
    const auto whole = std::llround (seconds);
    char text[48];
    std::snprintf (text, sizeof (text), "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    return text;
}

// Everything that uses the framework lives in here, so that it is gone before the message thread.
int render (const RenderOptions& options)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto inputFile = cwd.getChildFile (juce::String (options.inputPath));
    const auto outputFile = cwd.getChildFile (juce::String (options.outputPath));
    const auto referenceFile = cwd.getChildFile (juce::String (options.referencePath));
    const auto outputPath = outputFile.getFullPathName().toStdString();

    std::string error;
    std::optional<MidiFileReader::Result> midi;
    if (!options.inputPath.empty())
        midi = readMidi (inputFile, error);
    else if (!options.demo)
        midi = builtInPhrase();
    else
        midi = MidiFileReader::Result(); // the demo brings its own phrase
    if (!midi)
        return fail (error, InterruptSignals::received() != 0 ? InterruptSignals::exitStatus (InterruptSignals::received()) : 1);

    // Never write over an input, a folder, a device or a link, whatever the names say.
    std::vector<OutputTarget::Input> inputs;
    if (!options.inputPath.empty())
        inputs.push_back ({"the MIDI input", inputFile.getFullPathName().toStdString()});
    if (!options.referencePath.empty())
        inputs.push_back ({"the reference recording", referenceFile.getFullPathName().toStdString()});
    const auto profileFile = cwd.getChildFile (juce::String (options.profilePath));
    if (!options.profilePath.empty())
        inputs.push_back ({"the tone profile", profileFile.getFullPathName().toStdString()});
    const auto scaleFile = cwd.getChildFile (juce::String (options.scalePath));
    const auto keyboardMapFile = cwd.getChildFile (juce::String (options.keyboardMapPath));
    if (!options.scalePath.empty())
        inputs.push_back ({"the scale", scaleFile.getFullPathName().toStdString()});
    if (!options.keyboardMapPath.empty())
        inputs.push_back ({"the keyboard map", keyboardMapFile.getFullPathName().toStdString()});
    if (const auto refusal = OutputTarget::checkReplaceable (outputPath, inputs))
        return fail (*refusal);
    if (!outputFile.getParentDirectory().isDirectory())
        return fail ("cannot write '" + outputPath + "': no such folder");

    const SoundFiles soundFiles{profileFile, scaleFile, keyboardMapFile};
    const double rate = options.sampleRate;
    const int blockSize = options.blockSize;

    // A reference recording or the demo takes the whole processor; MIDI alone plays the bare engine.
    std::unique_ptr<TolvoProcessor> processor;
    std::unique_ptr<TolvoEngine> engine;
    if (options.demo || !options.referencePath.empty())
    {
        processor = std::make_unique<TolvoProcessor>();
        // Offline: the recording is read in the block itself, never missing a sample.
        processor->setNonRealtime (true);
        if (const auto refusal = setUpSound (*processor, options, soundFiles))
            return fail (*refusal);
        processor->setRateAndBufferSizeDetails (rate, blockSize);
        processor->prepareToPlay (rate, blockSize);
    }
    else
    {
        engine = std::make_unique<TolvoEngine>();
        EngineSetup setup (*engine);
        if (const auto refusal = setUpSound (setup, options, soundFiles))
            return fail (*refusal);
        setup.beforeFirstBlock();
        engine->prepare (rate, blockSize);
    }

    double referenceSeconds = 0.0;
    if (!options.referencePath.empty())
    {
        const auto path = referenceFile.getFullPathName().toStdString();
        juce::String reason;
        // The demo answers with what it hears in the recording, heard in full before the render starts.
        if (options.demo)
            processor->demoAnswer.setTranscriber (&RecordingTranscriber::listen);
        if (!processor->loadReference (referenceFile, &reason))
            return fail ("cannot read '" + path + "': " + reason.toStdString());
        referenceSeconds = processor->loopEnd.load();
        processor->demoAnswer.waitUntilSettled (std::numeric_limits<int>::max());
        if (const auto answer = processor->demoAnswer.status(); options.demo && answer.stage == DemoAnswer::Stage::noNotes)
            return fail ("no notes for the demo in '" + path + "': " + answer.reason.toStdString());
    }

    // The demo's segment: A and B as the loop points, checked against the recording.
    double segmentSeconds = 0.0;
    if (options.demo)
    {
        const double a = options.fromSeconds.value_or (0.0);
        const double b = options.toSeconds.value_or (referenceSeconds);
        const auto length = std::to_string (referenceSeconds);
        if (a >= referenceSeconds || b > referenceSeconds + 1e-9)
            return fail ("--from and --to must lie within the recording, which lasts " +
                         length.substr (0, length.find ('.') + 3) + " s");
        if (b < a + 0.05)
            return fail ("--to must be at least 0.05 s after --from");
        processor->changeSettings (
            [a, b] (PlayerSettings& settings)
            {
                settings.loopStartSeconds = a;
                settings.loopEndSeconds = b;
            });
        segmentSeconds = b - a;
        processor->demoCommand = toInt (DemoCommand::start);
    }
    else if (!options.referencePath.empty())
    {
        processor->transport.start();
    }

    // MIDI, recording or demo, whichever lasts longest, then the tail. The length is checked in
    // seconds first: a file's last event may lie years away, far past what a sample count can hold.
    const double tail = options.tailSeconds.value_or (TolvoEngine::tailSeconds);
    const double playedSeconds = std::max ({midi->endSeconds, referenceSeconds * (options.demo ? 0.0 : 1.0)});
    double totalSeconds = playedSeconds + tail;
    std::int64_t totalSamples = 0;
    if (options.demo)
    {
        const auto length = DemoScheduler::segmentLengthSamples (0.0, segmentSeconds, rate);
        totalSamples = DemoScheduler::samplesUntilEnd (length, blockSize) + (std::int64_t) std::ceil (tail * rate);
        totalSeconds = (double) totalSamples / rate;
    }
    if (totalSeconds > options.maxLengthSeconds)
    {
        char seconds[48];
        std::snprintf (seconds, sizeof (seconds), "%.1f s", totalSeconds);
        return fail ("the render would last " + clockTime (totalSeconds) + " (" + seconds +
                     "), longer than the limit of " + clockTime (options.maxLengthSeconds) +
                     "; raise it with --max-length SECONDS");
    }
    if (!options.demo)
        totalSamples = (std::int64_t) std::ceil (totalSeconds * rate);

    const auto wavBytes =
        (std::uint64_t) totalSamples * 2u * (std::uint64_t) (options.bitsPerSample / 8) + 4096u;
    if (const auto refusal = OutputTarget::checkSpace (outputPath, wavBytes))
        return fail (*refusal);

    if (!options.quiet)
    {
        const double seconds = (double) totalSamples / rate;
        std::printf ("%s: rendering %.2f s%s\n", outputFile.getFileName().toRawUTF8(), seconds,
                     seconds >= 60.0 ? (" (" + clockTime (seconds) + ")").c_str() : "");
        std::fflush (stdout);
    }

    // Written under a temporary name beside the target and renamed into place only when complete, so
    // a failed or interrupted run never leaves a half-written file where a good one was.
    CheckedFileWriter file (outputFile);
    if (file.failed())
        return fail (file.problemText());
    std::unique_ptr<juce::AudioFormatWriter> writer;
    {
        auto stream = file.createStream();
        juce::WavAudioFormat wav;
        writer.reset (wav.createWriterFor (stream.get(), rate, 2, options.bitsPerSample, {}, 0));
        if (writer == nullptr)
            return fail (file.failed() ? file.problemText()
                                       : "cannot write a " + std::to_string (options.bitsPerSample) + "-bit WAV file");
        stream.release(); // the writer owns it now
    }

    juce::AudioBuffer<float> audio (2, blockSize);
    juce::MidiBuffer midiBlock;
    MidiBlockFeeder feeder (midi->events, rate);
    float peak = 0.0f;
    ProgressBar progress (!options.quiet);
    const auto started = std::chrono::steady_clock::now();

    for (std::int64_t blockStart = 0; blockStart < totalSamples;)
    {
        if (const int signal = InterruptSignals::received())
        {
            progress.finish();
            writer.reset(); // the temporary goes with `file`
            fail ("interrupted; '" + outputPath + "' left as it was");
            return InterruptSignals::exitStatus (signal);
        }

        const int n = feeder.fill (midiBlock, blockStart,
                                   (int) std::min<std::int64_t> (blockSize, totalSamples - blockStart));
        audio.setSize (2, n, false, false, true);
        audio.clear();

        if (processor != nullptr)
        {
            midiBlock.ensureSize (256); // room for the demo's own events
            processor->processBlock (audio, midiBlock);
        }
        else
        {
            engine->render (n, midiBlock);
            for (int channel = 0; channel < 2; ++channel)
            {
                const float* played = channel == 0 ? engine->left() : engine->right();
                float* out = audio.getWritePointer (channel);
                // Beside the silent reference path, as the processor's output adds it (so -0 is 0).
                for (int i = 0; i < n; ++i)
                    out[i] = 0.0f + played[i];
            }
        }
        peak = std::max (peak, audio.getMagnitude (0, n));

        if (!writer->writeFromAudioSampleBuffer (audio, 0, n))
        {
            progress.finish();
            return fail (file.failed() ? file.problemText()
                                       : "cannot write '" + outputPath + "': the disk refused the data");
        }
        blockStart += n;
        progress.update ((double) blockStart / (double) totalSamples);
    }

    progress.finish();
    writer.reset(); // completes the header
    if (!file.commit())
        return fail (file.problemText());

    if (!options.quiet)
    {
        const double seconds = (double) totalSamples / rate;
        const double elapsed =
            std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        const auto peakDb = juce::Decibels::gainToDecibels (peak, -200.0f);
        std::printf ("%s: %.2f s at %d Hz, %d-bit%s, peak %.1f dBFS, %.0fx realtime\n",
                     outputFile.getFileName().toRawUTF8(), seconds, options.sampleRate, options.bitsPerSample,
                     options.bitsPerSample == 32 ? " float" : "", (double) peakDb,
                     elapsed > 0.0 ? seconds / elapsed : 0.0);
    }
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    RenderOptions options;
    if (const auto error = RenderOptions::parse (std::vector<std::string> (argv + 1, argv + argc), options))
        return fail (*error, CommandLine::usageExitStatus);

    if (options.help)
    {
        std::cout << RenderOptions::usage();
        return 0;
    }
    if (options.listInstruments)
    {
        for (const auto& name : InstrumentChoice::names())
            std::cout << name << "\n";
        return 0;
    }

    const InterruptSignals interrupts;
    const MessageThreadScope messageThread;
    return render (options);
}
