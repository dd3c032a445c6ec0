#pragma once

// Records what the instrument plays to a WAV file. The audio thread hands each block over through a
// lock-free single-reader, single-writer FIFO and never waits, allocates or touches the file; a
// background thread ("Output recorder") drains the FIFO into the file. The message thread starts and
// stops a recording and reads its progress. A write that fails (a full disk) ends the recording: the
// file keeps what was written, with a header that says so.

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>
#include <vector>

class OutputRecorder : private juce::Thread
{
public:
    OutputRecorder();
    ~OutputRecorder() override;

    // Message thread. Opens the file (replacing one that is there) for stereo 24-bit WAV at the given
    // rate and starts taking blocks. False, with the reason in `problem`, when the file cannot be made.
    bool start (const juce::File& file, double sampleRate, juce::String& problem);

    // Message thread. Writes what is still waiting and closes the file.
    void stop();

    bool isRecording() const { return recording.load(); }

    // Seconds written to the file so far.
    double recordedSeconds() const;

    // Message thread: why a recording ended by itself (a failed write), once; empty otherwise.
    juce::String takeProblem();

    // Audio thread: one block of both channels. Samples that find no room (the writer fell seconds
    // behind) are dropped and counted rather than waited for.
    void push (const float* left, const float* right, int numSamples);

    // Samples dropped since the recording started.
    juce::int64 droppedSamples() const { return dropped.load(); }

    // Seconds of sound the FIFO holds between the audio thread and the file.
    static constexpr double fifoSeconds = 4.0;

private:
    void run() override;
    bool drain(); // false once a write failed

    juce::AbstractFifo fifo{1};
    juce::AudioBuffer<float> fifoBuffer;
    juce::AudioBuffer<float> writeBlock;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    double rate = 48000.0;

    std::atomic<bool> recording{false};
    std::atomic<bool> audioPushing{false};
    std::atomic<juce::int64> written{0};
    std::atomic<juce::int64> dropped{0};
    std::atomic<bool> failed{false};
    juce::String problem; // set by the writer thread before `failed`

    JUCE_DECLARE_NON_COPYABLE (OutputRecorder)
};
