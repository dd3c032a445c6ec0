#pragma once

// The reference recording beside the synthesizer: its reader, the read-ahead transport that converts it
// to the device's rate, and the A-B loop. The message thread loads recordings and drives the transport
// (play, pause, position, loop points); the audio thread pulls one block at a time, applies the loop's
// jump and, for the demo, stops or restarts the transport without waiting for itself.

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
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
    // faster than a reader thread could keep up with. `whileAudioIsHeldOff` runs while no block can touch
    // the transport, for whatever else must change with the recording.
    bool load (const juce::File& file, bool offline, juce::String* reason = nullptr,
               const std::function<void()>& whileAudioIsHeldOff = {});

    // Message thread: "Play". At the end of the recording it starts again from A (from the start when
    // the loop is off), as a player does; with nothing loaded it does nothing.
    void play();

    // Audio thread (or before it starts): tells the transport the device's rate and block length.
    void prepare (int blockLength, double sampleRate);

    // The audio thread's hold on the transport for one block. While the message thread replaces the
    // recording, `granted` is false and the block leaves the transport, the source and the demo alone;
    // the audio thread never waits for it.
    class BlockAccess
    {
    public:
        explicit BlockAccess (ReferencePlayer& playerToUse);
        ~BlockAccess();
        const bool granted;

    private:
        ReferencePlayer& player;
        JUCE_DECLARE_NON_COPYABLE (BlockAccess)
    };

    // Audio thread: fills samples 0..numSamples of both channels of `destination` (silence while
    // stopped), with non-finite samples made silent and the rest limited to full scale, and shaped by
    // the fades around jumps.
    void pull (juce::AudioBuffer<float>& destination, int numSamples);

    // Audio thread: after the block's pull, starts the jump back to A once playback has passed B.
    void applyLoop();

    // Audio thread: fades the recording out over a few milliseconds, then stops it.
    void fadeOutAndStop();

    // Audio thread: stops the transport at once, where the framework's stop would wait for this very thread.
    void stopWithoutWaiting (juce::AudioBuffer<float>& scratch);

    // Audio thread: plays on from this position of the recording, dropping any fade under way.
    void restartAt (double seconds);

    // Loop points closer than this are not a loop.
    static constexpr double shortestLoopSeconds = 0.05;

    // The fade out before a jump and in after it, long enough that no step sounds.
    static constexpr double jumpFadeSeconds = 0.005;

    juce::AudioFormatManager formatManager;
    juce::TimeSliceThread readerThread{"Reference reader"};
    std::unique_ptr<juce::AudioFormatReaderSource> readerSource;
    juce::AudioTransportSource transport;
    juce::String referenceName; // the loaded file's name without its folder; message thread only
    juce::File referenceFile;   // the loaded file; message thread only

    // The loaded recording's length in seconds, from its own header; 0 with none. Message thread.
    double lengthSeconds() const;

    std::atomic<bool> loopEnabled{false};
    std::atomic<double> loopStart{0.0};
    std::atomic<double> loopEnd{0.0};

private:
    void install (std::unique_ptr<juce::AudioFormatReader> reader, const juce::File& file, bool offline,
                  const std::function<void()>& whileAudioIsHeldOff);
    void shapeJump (juce::AudioBuffer<float>& destination, int numSamples);

    // What happens once a fade-out has reached silence.
    enum class JumpAction
    {
        none,
        backToA,
        stop
    };

    bool prepared = false; // audio thread: no pulls before the transport knows the rate

    // The hand-over between the message thread's replacement of the recording and the audio thread's
    // block: each announces itself, then looks at the other (sequentially consistent, so both cannot
    // miss each other).
    std::atomic<bool> replacing{false};
    std::atomic<bool> audioInBlock{false};

    // Audio thread: the gain of the fade around a jump and its step per sample at the device's rate.
    float jumpGain = 1.0f;
    float jumpStep = 1.0f;
    JumpAction pendingJump = JumpAction::none;

    JUCE_DECLARE_NON_COPYABLE (ReferencePlayer)
};
