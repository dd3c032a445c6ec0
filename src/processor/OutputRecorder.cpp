#include "processor/OutputRecorder.h"

#include <algorithm>
#include <thread>

namespace
{
constexpr int writerWakeMs = 50;
constexpr int bitsPerSample = 24;
} // namespace

OutputRecorder::OutputRecorder() : juce::Thread ("Output recorder") {}

OutputRecorder::~OutputRecorder()
{
    stop();
}

bool OutputRecorder::start (const juce::File& file, double sampleRate, juce::String& reason)
{
    stop();

    // Opened here, so an unwritable folder is said before anything is played.
    // Unbuffered: what the writer counts as written is on the disk, so a write that fails leaves a
    // header that tells exactly how much the file holds.
    auto stream = std::make_unique<juce::FileOutputStream> (file, 0);
    if (!stream->openedOk())
    {
        reason = stream->getStatus().getErrorMessage();
        return false;
    }
    stream->setPosition (0);
    stream->truncate();

    juce::WavAudioFormat wav;
    writer.reset (wav.createWriterFor (stream.get(), sampleRate, 2, bitsPerSample, {}, 0));
    if (writer == nullptr)
    {
        reason = "the WAV writer refused the file";
        return false;
    }
    stream.release(); // the writer owns it now

    rate = sampleRate;
    const int capacity = (int) (fifoSeconds * sampleRate);
    fifoBuffer.setSize (2, capacity);
    writeBlock.setSize (2, capacity);
    fifo.setTotalSize (capacity);
    fifo.reset();
    written.store (0);
    dropped.store (0);
    failed.store (false);
    problem.clear();

    startThread();
    recording.store (true);
    return true;
}

void OutputRecorder::stop()
{
    recording.store (false);

    // A block under way finishes its hand-over before the writer takes the last samples.
    while (audioPushing.load())
        std::this_thread::yield();

    if (isThreadRunning())
    {
        signalThreadShouldExit();
        notify();
        stopThread (10000);
    }
    writer.reset(); // completes the header
}

double OutputRecorder::recordedSeconds() const
{
    return (double) written.load() / rate;
}

juce::String OutputRecorder::takeProblem()
{
    if (!failed.exchange (false))
        return {};
    return problem;
}

void OutputRecorder::push (const float* left, const float* right, int numSamples)
{
    // The flag is raised before the check, so stop() either sees this block under way or this block
    // sees the recording stopped.
    audioPushing.store (true);
    if (recording.load())
    {
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        fifo.prepareToWrite (numSamples, start1, size1, start2, size2);
        const int taken = size1 + size2;
        for (int ch = 0; ch < 2; ++ch)
        {
            const float* source = ch == 0 ? left : right;
            if (size1 > 0)
                fifoBuffer.copyFrom (ch, start1, source, size1);
            if (size2 > 0)
                fifoBuffer.copyFrom (ch, start2, source + size1, size2);
        }
        fifo.finishedWrite (taken);
        if (taken < numSamples)
            dropped.fetch_add (numSamples - taken);
    }
    audioPushing.store (false);
}

void OutputRecorder::run()
{
    while (!threadShouldExit())
    {
        wait (writerWakeMs);
        if (!drain())
            return;
    }
    drain(); // what the last blocks handed over
}

bool OutputRecorder::drain()
{
    if (failed.load())
        return false;

    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    fifo.prepareToRead (fifo.getNumReady(), start1, size1, start2, size2);
    const int count = size1 + size2;
    if (count == 0)
        return true;
    for (int ch = 0; ch < 2; ++ch)
    {
        writeBlock.copyFrom (ch, 0, fifoBuffer, ch, start1, size1);
        if (size2 > 0)
            writeBlock.copyFrom (ch, size1, fifoBuffer, ch, start2, size2);
    }
    fifo.finishedRead (count);

    if (!writer->writeFromAudioSampleBuffer (writeBlock, 0, count))
    {
        // The framework's writer has put a header on what it wrote before the failure, so the file
        // still plays; nothing more is taken.
        problem = "the file could not be written (is the disk full?)";
        failed.store (true);
        recording.store (false);
        return false;
    }
    written.fetch_add (count);
    return true;
}
