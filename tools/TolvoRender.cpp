// tolvo-render: plays a Standard MIDI File through the instrument's processor, offline and with no
// audio device, into a WAV file. Everything runs on the main thread, block by block, exactly as a
// host would call the plug-in.

#include "RenderOptions.h"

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
    const auto events = readMidi (inputFile, error);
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
    setParameter (processor, "level", options.levelDb);
    setParameter (processor, "room", options.room);
    setParameter (processor, "a4", options.a4Hz);
    setParameter (processor, "refLevel", options.referenceLevelDb);

    const double rate = options.sampleRate;
    const int blockSize = options.blockSize;
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);

    const double lastEventSeconds = events->getNumEvents() > 0 ? events->getEndTime() : 0.0;
    const double tail = options.tailSeconds.value_or (processor.getTailLengthSeconds());
    const auto totalSamples = (std::int64_t) std::ceil ((lastEventSeconds + tail) * rate);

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
