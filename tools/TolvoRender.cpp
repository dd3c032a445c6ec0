// tolvo-render: plays a Standard MIDI File (or the built-in phrase) through the instrument's
// processor, offline and with no audio device, into a WAV file, optionally beside a reference
// recording or as the demo that answers it. Everything runs on the main thread, block by block,
// exactly as a host would call the plug-in.

#include "RenderOptions.h"

#include "processor/DemoPhrase.h"
#include "processor/TolvoProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace
{
int fail (const std::string& reason, int exitCode = 1)
{
    std::cerr << "tolvo-render: " << reason << std::endl;
    return exitCode;
}

void setParameter (TolvoProcessor& processor, const char* id, const std::optional<float>& value)
{
    if (!value)
        return;
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (*value));
}

// Every track and channel in one time-ordered list, in seconds, tempo changes applied.
std::optional<juce::MidiMessageSequence> readMidi (const juce::File& file, std::string& error)
{
    if (!file.existsAsFile())
    {
        error = "cannot read '" + file.getFullPathName().toStdString() + "': no such file";
        return std::nullopt;
    }

    juce::FileInputStream stream (file);
    if (!stream.openedOk())
    {
        error = "cannot read '" + file.getFullPathName().toStdString() +
                "': " + stream.getStatus().getErrorMessage().toStdString();
        return std::nullopt;
    }

    juce::MidiFile midiFile;
    if (!midiFile.readFrom (stream, false))
    {
        error = "'" + file.getFullPathName().toStdString() + "' is not a Standard MIDI File";
        return std::nullopt;
    }

    midiFile.convertTimestampTicksToSeconds();

    juce::MidiMessageSequence merged;
    for (int t = 0; t < midiFile.getNumTracks(); ++t)
        merged.addSequence (*midiFile.getTrack (t), 0.0);
    merged.sort();
    return merged;
}

// The built-in phrase on its own: the set-up rows at the start, every other row at its time.
juce::MidiMessageSequence builtInPhrase()
{
    juce::MidiMessageSequence phrase;
    for (const auto& event : demoPhrase)
    {
        const auto bytes = event.message();
        juce::MidiMessage message (bytes[0], bytes[1], bytes[2]);
        message.setTimeStamp (event.timeSeconds);
        phrase.addEvent (message);
    }
    return phrase;
}

class ProgressBar
{
public:
    explicit ProgressBar (bool enabled) : shown (enabled && isatty (STDERR_FILENO) != 0) {}

    void update (double fraction)
    {
        if (!shown)
            return;
        const auto now = std::chrono::steady_clock::now();
        // Only renders that take a while get a bar, redrawn a few times a second.
        if (now - start < std::chrono::seconds (2) || now - lastDrawn < std::chrono::milliseconds (100))
            return;
        lastDrawn = now;
        drawn = true;
        const int width = 40, filled = (int) (fraction * width);
        std::fprintf (stderr, "\r[%s%s] %3d%%", std::string ((size_t) filled, '#').c_str(),
                      std::string ((size_t) (width - filled), '.').c_str(), (int) (fraction * 100.0));
        std::fflush (stderr);
    }

    void finish()
    {
        if (drawn)
            std::fprintf (stderr, "\r%60s\r", "");
    }

private:
    bool shown, drawn = false;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now(), lastDrawn{};
};
} // namespace

int main (int argc, char* argv[])
{
    RenderOptions options;
    if (const auto error = RenderOptions::parse (std::vector<std::string> (argv + 1, argv + argc), options))
        return fail (*error, 2);

    if (options.help)
    {
        std::cout << RenderOptions::usage();
        return 0;
    }

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto inputFile = cwd.getChildFile (juce::String (options.inputPath));
    const auto outputFile = cwd.getChildFile (juce::String (options.outputPath));

    std::string error;
    std::optional<juce::MidiMessageSequence> events;
    if (!options.inputPath.empty())
        events = readMidi (inputFile, error);
    else if (!options.demo)
        events = builtInPhrase();
    else
        events = juce::MidiMessageSequence(); // the demo brings its own phrase
    if (!events)
        return fail (error);

    if (outputFile.isDirectory())
        return fail ("cannot write '" + outputFile.getFullPathName().toStdString() + "': it is a folder");
    if (!outputFile.getParentDirectory().isDirectory())
        return fail ("cannot write '" + outputFile.getFullPathName().toStdString() + "': no such folder");

    // Written under a temporary name beside the target and renamed into place only when complete, so
    // a failed run never leaves a half-written file where a good one was.
    juce::TemporaryFile temporary (outputFile);
    std::unique_ptr<juce::AudioFormatWriter> writer;
    {
        auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile());
        if (!stream->openedOk())
            return fail ("cannot write '" + outputFile.getFullPathName().toStdString() +
                         "': " + stream->getStatus().getErrorMessage().toStdString());

        juce::WavAudioFormat wav;
        writer.reset (
            wav.createWriterFor (stream.get(), options.sampleRate, 2, options.bitsPerSample, {}, 0));
        if (writer == nullptr)
            return fail ("cannot write a " + std::to_string (options.bitsPerSample) + "-bit WAV file");
        stream.release(); // the writer owns it now
    }

    TolvoProcessor processor;
    // Offline: the recording is read in the block itself, never missing a sample.
    processor.setNonRealtime (true);
    setParameter (processor, "level", options.levelDb);
    setParameter (processor, "room", options.room);
    setParameter (processor, "a4", options.a4Hz);
    setParameter (processor, "refLevel", options.referenceLevelDb);
    processor.setBreathSource (options.breathSource);

    const double rate = options.sampleRate;
    const int blockSize = options.blockSize;
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);

    double referenceSeconds = 0.0;
    if (!options.referencePath.empty())
    {
        const auto referenceFile = cwd.getChildFile (juce::String (options.referencePath));
        const auto path = referenceFile.getFullPathName().toStdString();
        if (!referenceFile.existsAsFile())
            return fail ("cannot read '" + path + "': no such file");
        if (!processor.loadReference (referenceFile))
            return fail ("cannot read '" + path + "': not a WAV, AIFF, FLAC, Ogg or MP3 recording");
        referenceSeconds = processor.loopEnd.load();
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
        processor.loopStart = a;
        processor.loopEnd = b;
        segmentSeconds = b - a;
        processor.demoCommand = 1;
    }
    else if (!options.referencePath.empty())
    {
        processor.transport.start();
    }

    // MIDI, recording or demo, whichever lasts longest, then the tail.
    const double lastEventSeconds = events->getNumEvents() > 0 ? events->getEndTime() : 0.0;
    const double tail = options.tailSeconds.value_or (processor.getTailLengthSeconds());
    const double playedSeconds = std::max ({lastEventSeconds, referenceSeconds * (options.demo ? 0.0 : 1.0)});
    auto totalSamples = (std::int64_t) std::ceil ((playedSeconds + tail) * rate);
    if (options.demo) // the demo ends in the block that passes twice its segment
    {
        const auto length = std::max<std::int64_t> (1, (std::int64_t) (segmentSeconds * rate));
        const auto endBlock = (2 * length / blockSize + 1) * blockSize;
        totalSamples = endBlock + (std::int64_t) std::ceil (tail * rate);
    }

    juce::AudioBuffer<float> audio (2, blockSize);
    juce::MidiBuffer midi;
    int nextEvent = 0;
    float peak = 0.0f;
    ProgressBar progress (!options.quiet);
    const auto started = std::chrono::steady_clock::now();

    for (std::int64_t blockStart = 0; blockStart < totalSamples; blockStart += blockSize)
    {
        const int n = (int) std::min<std::int64_t> (blockSize, totalSamples - blockStart);
        audio.setSize (2, n, false, false, true);
        audio.clear();
        midi.clear();

        // Each event goes to the sample its time falls on; meta events (tempo, names) are not played.
        for (; nextEvent < events->getNumEvents(); ++nextEvent)
        {
            const auto& message = events->getEventPointer (nextEvent)->message;
            const auto sample = (std::int64_t) std::floor (message.getTimeStamp() * rate);
            if (sample >= blockStart + n)
                break;
            if (!message.isMetaEvent())
                midi.addEvent (message, (int) std::max<std::int64_t> (0, sample - blockStart));
        }

        midi.ensureSize (256); // room for the demo's own events
        processor.processBlock (audio, midi);
        peak = std::max (peak, audio.getMagnitude (0, n));

        if (!writer->writeFromAudioSampleBuffer (audio, 0, n))
        {
            progress.finish();
            return fail ("cannot write '" + outputFile.getFullPathName().toStdString() +
                         "': the disk refused the data");
        }
        progress.update ((double) (blockStart + n) / (double) totalSamples);
    }

    progress.finish();
    const bool flushed = writer->flush();
    writer.reset();
    if (!flushed || !temporary.overwriteTargetFileWithTemporary())
        return fail ("cannot write '" + outputFile.getFullPathName().toStdString() + "'");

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
