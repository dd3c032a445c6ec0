#pragma once

// Records what the instrument plays to a WAV file. The audio thread hands each block over through a
// lock-free single-reader, single-writer FIFO and never waits, allocates or touches the file; a
// background thread ("Output recorder") drains the FIFO into the file and, after every write, makes
// the header's sizes say what the file holds, so a take cut off by a crash reads up to its last
// moments. The message thread starts and stops a recording and reads its progress. A write that fails
// (a full disk) ends the recording: the file is cut back to its last whole sample frame, with a header
// that says so.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <optional>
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

    // A take this recorder wrote but never closed (the program was killed, the machine lost power):
    // when its header counts fewer whole sample frames than the file holds, or counts bytes the file
    // does not hold, the header is made to count exactly the whole frames there. Says what it did, or
    // nothing when the file needed nothing or is no take of this recorder's. Any thread but the writer's.
    static std::optional<juce::String> repairUnclosedTake (const juce::File& file);

private:
    void run() override;
    bool drain(); // false once a write failed
    bool writeHeader(); // the sizes, then back to the end of the data
    void endWithProblem (const juce::String& why, int error);
    void closeFile();

    juce::AbstractFifo fifo{1};
    juce::AudioBuffer<float> fifoBuffer;
    std::vector<char> frameBytes; // the writer's interleaved 24-bit frames
    int descriptor = -1;
    juce::File takeFile;
    juce::int64 dataBytes = 0;  // whole frames on the disk, as the header counts them
    juce::uint32 lastSyncMs = 0;
    double rate = 48000.0;

    std::atomic<bool> recording{false};
    std::atomic<bool> audioPushing{false};
    std::atomic<juce::int64> written{0};
    std::atomic<juce::int64> dropped{0};
    std::atomic<bool> failed{false};
    juce::String problem; // set by the writer thread before `failed`

    JUCE_DECLARE_NON_COPYABLE (OutputRecorder)
};
