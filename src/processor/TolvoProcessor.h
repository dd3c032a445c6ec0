#pragma once

// The instrument as a plug-in processor: one voice through the room reverb and the master level to a
// stereo or mono output, beside a reference recording and the demo phrase that answers it. The audio
// thread calls prepareToPlay and processBlock; the message thread (editor, spectrum view, host state
// calls) reads and writes the atomics and the parameters, loads recordings and drives the transport.

#include "processor/RoomReverb.h"
#include "voice/ArticulationSettings.h"
#include "voice/ReedBoreVoice.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

class TolvoProcessor : public juce::AudioProcessor
{
public:
    static constexpr int ringSize = 32768; // slots in each analysis ring, a power of two
    static constexpr int ringMask = ringSize - 1;

    TolvoProcessor();
    ~TolvoProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // The four parameters of the parameter table, as the host and the editor see them.
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // The recording tried at start-up: "C:\Dev\tolvo\tolvo.wav" on Windows, else "tolvo/tolvo.wav" in
    // the user's music folder.
    static juce::File defaultReferenceFile();

    // Message thread. Installs the recording (stopped, at 0, A at 0 and B at its end) and returns true;
    // a file no reader accepts, or whose header describes no real recording, returns false, changes
    // nothing and says why in `reason` when it is given.
    bool loadReference (const juce::File& file, juce::String* reason = nullptr);

    juce::AudioProcessorValueTreeState parameters;
    juce::MidiKeyboardState keyboardState;

    // Articulation state: written by MIDI on the audio thread and by the editor on the message thread.
    std::atomic<float> modWheel{0.45f};
    std::atomic<float> vibratoAmount{1.0f};
    std::atomic<float> vibratoSpeed{1.0f};
    std::atomic<float> trillSpeed{1.0f};
    std::atomic<int> articulationType{0}; // 0 Swell, 1 Soft, 2 Short
    std::atomic<bool> autoVibrato{true};
    std::atomic<bool> fastVibrato{false};
    std::atomic<bool> trillContinuous{true};
    std::atomic<int> onceTrillUsed{0};
    std::atomic<int> trillInterval{0}; // semitones above the note: 0, 1 or 2

    // The A-B loop over the reference recording, in seconds of the recording; the editor writes them.
    std::atomic<bool> loopEnabled{false};
    std::atomic<double> loopStart{0.0};
    std::atomic<double> loopEnd{0.0};

    // The last ringSize mono samples of each path; sample n lives in slot n & ringMask. The audio
    // thread stores a slot, then its count with release order; readers load the count with acquire.
    std::array<std::atomic<float>, ringSize> synthRing{};
    std::atomic<int> synthRingCount{0};
    std::array<std::atomic<float>, ringSize> referenceRing{};
    std::atomic<int> referenceRingCount{0};

    // The demo: the editor posts 1 (start) or 2 (stop) and reads the state, 0 idle, 1 the reference
    // segment playing, 2 the synthesizer answering. The audio thread takes the request once per block.
    std::atomic<int> demoCommand{0};
    std::atomic<int> demoState{0};

    std::atomic<double> currentSampleRate{48000.0};

    // The reference player. The editor calls the transport's start, stop, setPosition,
    // getCurrentPosition, getLengthInSeconds and isPlaying; the audio thread pulls its blocks.
    juce::AudioFormatManager formatManager;
    juce::TimeSliceThread readerThread{"Reference reader"};
    std::unique_ptr<juce::AudioFormatReaderSource> readerSource;
    juce::AudioTransportSource transport;
    juce::String referenceName; // the loaded file's name without its folder; message thread only

private:
    friend struct TolvoProcessorProbe; // lets the tests read what the voice was given

    ArticulationSettings buildArticulationSettings() const;
    void updateBreathAndVibrato();
    void applyKeyswitch (int note);
    void dispatch (const juce::uint8* data, int numBytes);
    void renderVoice (int from, int to);

    void installReference (std::unique_ptr<juce::AudioFormatReader> reader, const juce::File& file);
    void restoreArticulation();
    int runDemo (juce::MidiBuffer& midi, int numSamples);
    void addDemoMessage (juce::MidiBuffer& midi, const std::array<std::uint8_t, 3>& message, int position);
    void pullReference (int numSamples, int keep);
    void stopTransportWithoutWaiting();

    // The articulation the demo saves at its start and gives back at its end.
    struct SavedArticulation
    {
        float modWheel = 0.0f;
        std::int32_t articulationType = 0;
        bool autoVibrato = true;
        bool fastVibrato = false;
        std::int32_t trillInterval = 0;
        bool trillContinuous = true;
    };

    // Demo bookkeeping: audio thread only.
    SavedArticulation savedArticulation;
    std::int64_t demoLengthSamples = 0;
    double demoStartSeconds = 0.0;
    double demoEndSeconds = 0.0;
    std::int64_t demoPosition = 0;

    // What the demo asks of the transport in this block, carried out after the block's audio is pulled.
    enum class TransportAction
    {
        none,
        stopAtSegmentEnd, // end of the reference segment: keep what was due, then silence
        stopWithFade,     // a stop request: the framework's short fade-out, then silence
        restartSegment    // the demo repeats: back to A, playing, so the next block starts there
    };
    TransportAction pendingTransportAction = TransportAction::none;

    bool transportPrepared = false; // audio thread: no pulls before the transport knows the rate

    ReedBoreVoice voice;
    RoomReverb reverb;
    std::vector<float> wetLeft, wetRight;
    float expression = 1.0f;
    std::vector<float> voiceBuffer;
    juce::AudioBuffer<float> referenceBuffer;
    juce::LinearSmoothedValue<float> masterGain{0.0f};
    juce::LinearSmoothedValue<float> referenceGain{0.0f};

    // Parameter values, looked up once so the audio thread never searches by name.
    std::atomic<float>* levelValue = nullptr;
    std::atomic<float>* roomValue = nullptr;
    std::atomic<float>* a4Value = nullptr;
    std::atomic<float>* refLevelValue = nullptr;

    // The reverb is told its settings only when "room" moves; the same settings give the same state.
    float reverbRoom = -1.0f;

    // Samples since the reverb last received anything but silence. prepareToPlay clears its memory, so
    // it starts out as long as the tail could ever be; a decayed tail lets a silent block skip the room.
    std::int64_t reverbSilentSamples = 0;
    std::int64_t reverbDecayedAfterSamples = 0;
};
