#pragma once

// The reference recording beside the synthesizer: its reader, the read-ahead transport that converts it
// to the device's rate, and the A-B loop. The message thread loads recordings and drives the transport
// (play, pause, position, loop points); the audio thread pulls one block at a time, applies the loop's
// jump and, for the demo, stops or restarts the transport without waiting for itself.

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>

class ReferencePlayer
{
public:
    ReferencePlayer();
    ~ReferencePlayer();

    // The recording tried at start-up: "C:\Dev\tolvo\tolvo.wav" on Windows, else "tolvo/tolvo.wav" in the
    // user's music folder.
    static juce::File defaultReferenceFile();

    // Message thread. Installs the recording (stopped, at 0, A at 0 and B at its end) and returns true; a
    // file no reader accepts, or whose header describes no real recording, returns false, changes nothing
    // and says why in `reason` when it is given. `offline` reads in the block itself, for renders that run
    // faster than a reader thread could keep up with.
    bool load (const juce::File& file, bool offline, juce::String* reason = nullptr);

    // Audio thread (or before it starts): tells the transport the device's rate and block length.
    void prepare (int blockLength, double sampleRate);

    // Audio thread: fills samples 0..numSamples of both channels of `destination` (silence while stopped).
    void pull (juce::AudioBuffer<float>& destination, int numSamples);

    // Audio thread: after the block's pull, jumps back to A once playback has passed B.
    void applyLoop();

    // Audio thread: stops the transport at once, where the framework's stop would wait for this very thread.
    void stopWithoutWaiting (juce::AudioBuffer<float>& scratch);

    // Audio thread: plays on from this position of the recording.
    void restartAt (double seconds);

    // Loop points closer than this are not a loop.
    static constexpr double shortestLoopSeconds = 0.05;

    juce::AudioFormatManager formatManager;
    juce::TimeSliceThread readerThread{"Reference reader"};
    std::unique_ptr<juce::AudioFormatReaderSource> readerSource;
    juce::AudioTransportSource transport;
    juce::String referenceName; // the loaded file's name without its folder; message thread only

    std::atomic<bool> loopEnabled{false};
    std::atomic<double> loopStart{0.0};
    std::atomic<double> loopEnd{0.0};

private:
    void install (std::unique_ptr<juce::AudioFormatReader> reader, const juce::File& file, bool offline);

    bool prepared = false; // audio thread: no pulls before the transport knows the rate

    JUCE_DECLARE_NON_COPYABLE (ReferencePlayer)
};
