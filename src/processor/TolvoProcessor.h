#pragma once

// The instrument as a plug-in processor: the shell around the engine it owns (the voice, the room and
// the MIDI they play), which adds the buses, the parameters, the reference recording and the demo that
// answers it, the output recorder, the analysis rings and the state. The audio thread calls
// prepareToPlay and processBlock; the message thread (editor, spectrum view, host state calls) reads and
// writes the atomics and the parameters, loads recordings and drives the transport.

#include "engine/ArticulationChoice.h"
#include "engine/BreathSource.h"
#include "engine/KeyswitchTable.h"
#include "engine/MidiLearn.h"
#include "engine/ParameterTable.h"
#include "engine/PlayerSettings.h"
#include "engine/RoomReverb.h"
#include "engine/TolvoEngine.h"
#include "engine/WindSettings.h"
#include "processor/Instrument.h"
#include "processor/DemoAnswer.h"
#include "processor/DemoScheduler.h"
#include "processor/OutputRecorder.h"
#include "processor/ReferencePlayer.h"
#include "processor/StateReader.h"
#include "processor/StateSnapshot.h"
#include "processor/TuningChoice.h"
#include "voice/ReedBoreVoice.h"
#include "voice/ToneProfile.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

class TolvoProcessor : public juce::AudioProcessor, private juce::ValueTree::Listener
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
    // Any thread. On the message thread they read and change the state itself; a host's own thread
    // reads the latest published snapshot (with the parameters' and the session's atomics as they are
    // now) and hands a blob it sets to the message thread, which applies it at once; until then that
    // blob is what the state reads as.
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // What a state blob holds, read whole through the outside-text door.
    using CheckedState = StateReader::CheckedState;

    // Any thread. The state a blob would restore, or nothing, with a one-line reason in `reason`
    // when it is given, for a blob that setStateInformation refuses (and so leaves everything as it was).
    static std::optional<CheckedState> readState (const void* data, int sizeInBytes, juce::String* reason = nullptr);

    // Message thread: restores a state readState returned, as setStateInformation does with its blob.
    void restoreState (CheckedState state);

    // Any thread. Whether readState takes the blob: the check the settings door is handed.
    static bool isState (const void* data, int sizeInBytes, juce::String* reason = nullptr);

    // Message thread. The same check, keeping what it read: the application hands it to the settings
    // door, and the processor the standalone holder then makes and gives the same bytes applies the
    // state read here instead of reading it again. A later check replaces it; restoring takes it.
    static bool isStateReadAhead (const void* data, int sizeInBytes, juce::String* reason = nullptr);
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Returns the editor for a processor; the editor's library installs it, so the processor and the
    // tools that run it headless never link a window.
    using EditorFactory = juce::AudioProcessorEditor* (*) (TolvoProcessor&);
    static void setEditorFactory (EditorFactory factory);

    // The four parameters of the parameter table, then the six of the playing table, as the host and the
    // editor see them.
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // The playing controls as host parameters (the playing table) and the articulation atomics keep in
    // step by one rule, so that neither side undoes the other. A host parameter that moved since the last
    // block (automation, the host's own control, a restored project) is copied into its atomics at the
    // next block start: the host wins while it moves a parameter. Everything else writes the atomics
    // alone, as before (the editor, MIDI keyswitches, the demo, a tone profile, the Once rule), and the
    // message thread copies an atomic that changed since it last looked into the parameter, as a
    // gesture the host sees and can record; that copy is not taken back as a move. This call does the
    // copying, ten times a second while a message loop runs; a saved state takes the atomics' values
    // whether or not it has run.
    void publishPlayingControls();

    // The recording tried at start-up: "C:\Dev\tolvo\tolvo.wav" on Windows, else "tolvo/tolvo.wav" in
    // the user's music folder.
    static juce::File defaultReferenceFile();

    // Message thread. Installs the recording (stopped, at 0, A at 0 and B at its end) and returns true;
    // a file no reader accepts, or whose header describes no real recording, returns false, changes
    // nothing and says why in `reason` when it is given.
    bool loadReference (const juce::File& file, juce::String* reason = nullptr);

    juce::AudioProcessorValueTreeState parameters;
    juce::MidiKeyboardState keyboardState;

    // The instrument itself: the voice, the room and the MIDI they play. The members below that name
    // its state (the articulation, the wind settings, the learned controllers) are references into it.
    const std::unique_ptr<TolvoEngine> engine = std::make_unique<TolvoEngine>();

    // Articulation state: written by MIDI on the audio thread and by the editor on the message thread.
    std::atomic<float>& modWheel = engine->modWheel;
    std::atomic<float>& vibratoAmount = engine->vibratoAmount;
    std::atomic<float>& vibratoSpeed = engine->vibratoSpeed;
    std::atomic<float>& trillSpeed = engine->trillSpeed;
    std::atomic<int>& articulationType = engine->articulationType;
    std::atomic<bool>& autoVibrato = engine->autoVibrato;
    std::atomic<bool>& fastVibrato = engine->fastVibrato;
    std::atomic<bool>& trillContinuous = engine->trillContinuous;
    std::atomic<int>& onceTrillUsed = engine->onceTrillUsed;
    std::atomic<int>& trillInterval = engine->trillInterval; // semitones above the note: 0, 1 or 2

    // The articulation atomics read as one choice (each loaded on its own).
    ArticulationChoice currentArticulation() const;

    // Stores what a keyswitch row sets, as its MIDI note or its button does. Any thread.
    void selectKeyswitch (const Keyswitch& row);

    // Which input takes the mod wheel's place in the breath. Message thread: the choice is also
    // written into the state tree, so it travels with the host's project.
    void setBreathSource (BreathSource source);
    BreathSource getBreathSource() const;

    // The wheel value the breath is computed from: `modWheel`, or 1 while expression alone blows.
    float breathWheel() const;

    // The wind player's settings. Written on the message thread, and the bend range also by a
    // controller's RPN 0 on the audio thread; the audio thread's MIDI handling reads them.
    std::atomic<float>& breathStart = engine->breathStart;
    std::atomic<float>& breathFull = engine->breathFull;
    std::atomic<float>& breathCurve = engine->breathCurve;
    std::atomic<float>& breathCeiling = engine->breathCeiling;
    std::atomic<float>& bendRange = engine->bendRange;
    std::atomic<int>& transposeOctaves = engine->transposeOctaves;
    std::atomic<int>& transposeSemitones = engine->transposeSemitones;

    // The wind settings read as one (each loaded on its own), and stored whole. Settings out of
    // their ranges are not stored.
    WindSettings windSettings() const;
    void setWindSettings (const WindSettings& settings);

    // The breath source's latest value and the breath the response made of it, each 0..1: what the
    // breath response window shows as it moves. Written by the audio thread.
    std::atomic<float>& breathSourceValue = engine->breathSourceValue;
    std::atomic<float>& shapedBreathValue = engine->shapedBreathValue;

    // Message thread. The tone profile the voice plays (nothing: the fitted tone), handed to the audio
    // thread without a lock; the settings a fit found that it carries (A4, the breath ceiling, vibrato
    // amount and speed, attack) are applied too, the rest of the wind set-up kept. A profile that
    // is not valid changes nothing and returns false with the reason in `reason` when it is given.
    // Kept in the state; a state without one restores the fitted tone.
    bool setToneProfile (std::optional<ToneProfile> profile, juce::String* reason = nullptr);
    const std::optional<ToneProfile>& toneProfile() const { return profile; }

    // The instruments a host lists as programs: "Default" (the voice as it was built, at A4 446 Hz),
    // then the factory's, fixed for the build so a host's saved program index means the same
    // instrument everywhere. The player's own instruments are chosen in the window.
    const std::vector<Instrument>& programs() const;

    // Message thread. Plays `instrument`: its tone and its A4; the settings a tone may carry (the breath
    // ceiling, vibrato amount and speed) go back to their defaults unless its fit set them, and the
    // attack changes only when it did. The state keeps the instrument's name, and what the player
    // changes afterwards on top of it. An instrument that is not valid changes nothing and returns false
    // with the reason in `reason` when it is given.
    bool chooseInstrument (const Instrument& instrument, juce::String* reason = nullptr);

    // The name of the instrument chosen last, as the state keeps it; nothing in a state from before
    // instruments were chosen (it plays its own profile, or the voice's tone). Message thread.
    std::optional<juce::String> chosenInstrument() const;
    // Only the name, as undo sets it back; the sound is set by whoever calls.
    void setChosenInstrument (const std::optional<juce::String>& name);

    // The tuning played keys follow, after the transposition; keyswitches and the demo's phrase never
    // follow it. Message thread: texts that read as a tuning (TuningChoice::read) are handed to the
    // audio thread without a lock and kept in the state; texts that do not change nothing and return
    // false with the reason in `reason` when it is given. Two empty texts are equal temperament.
    bool setTuning (const juce::String& scaleText, const juce::String& keyboardMapText, juce::String* reason = nullptr);
    const TuningChoice& tuning() const { return tuningChoice; }

    // Message thread: a scale file (.scl) or keyboard map file (.kbm) read through the tuning door, the
    // other half of the tuning kept. False, with the reason, for a file that is refused.
    bool loadScale (const juce::File& file, juce::String* reason = nullptr);
    bool loadKeyboardMap (const juce::File& file, juce::String* reason = nullptr);

    // Whether MIDI tuning messages retune the keys; off, they are ignored. Written on the message
    // thread, read by the audio thread's MIDI handling. The retuning lasts until another tuning is set.
    std::atomic<bool>& followTuningMessages = engine->followTuningMessages;

    // Tools > "MIDI input": "Standard" (false: every channel alike) or "MPE" (true: zones, a bend, a
    // pressure and a slide per channel). Written on the message thread and kept in the state; the
    // audio thread takes a change at the next block, starting MPE from its default zone.
    std::atomic<bool>& mpeInput = engine->mpeInput;

    // The controllers learned for the knobs, the "Settings" sliders and the keyswitch groups. The editor asks for
    // learning and forgets; a learned controller moves its control at its sample position. Kept in the
    // state.
    MidiLearn& midiLearn = engine->midiLearn;

    // What the player set beside the parameters, as the state keeps it. Message thread.
    PlayerSettings currentSession() const;

    // Message thread: the one way the editor, the window, the fit and the tools change the player's
    // settings. `change` edits the settings as they play now, and only the fields it changed are
    // handed on (the atomics, the state tree's breath source, the tuning, the A-B loop), so a change
    // of one setting never undoes what MIDI did meanwhile to another. A wind set-up out of range and
    // a tuning the tuning door refuses are not taken.
    template <typename Change>
    void changeSettings (Change&& change)
    {
        const auto before = engine->settingsNow (currentSession());
        auto after = before;
        change (after);
        takeChangedSettings (before, after);
    }

    // Message thread: applies a blob a host set from its own thread, if one waits. Also run by a
    // message posted with each such blob.
    void applyHeldHostState();

    // Message thread: the articulation, the sliders' values and the recording with its A-B loop from a
    // saved session. A recording that is missing or no longer reads leaves the loaded one in place and
    // is named in `referenceNotice`; everything else still applies.
    void applySession (const PlayerSettings& session);

    // Message thread: one line for the transport row about a saved recording that could not be
    // loaded; empty once a recording loads.
    juce::String referenceNotice;

    // The last ringSize mono samples of each path; sample n lives in slot n & ringMask. The audio
    // thread stores a slot, then its count with release order; readers load the count with acquire.
    std::array<std::atomic<float>, ringSize> synthRing{};
    std::atomic<int> synthRingCount{0};
    std::array<std::atomic<float>, ringSize> referenceRing{};
    std::atomic<int> referenceRingCount{0};

    // The demo: the editor posts a DemoCommand and reads the DemoState, each as its int (toInt, fromInt).
    // The audio thread takes the request once per block.
    std::atomic<int> demoCommand{toInt (DemoCommand::none)};
    std::atomic<int> demoState{toInt (DemoState::idle)};

    std::atomic<double> currentSampleRate{48000.0};

    // A BreathSource; written on the message thread, read by the audio thread's MIDI handling.
    std::atomic<int>& breathSource = engine->breathSource;

    // The reference player. The editor calls the transport's start, stop, setPosition,
    // getCurrentPosition, getLengthInSeconds and isPlaying and writes the A-B loop (seconds of the
    // recording); the audio thread pulls its blocks. The names below are the player's own members.
    ReferencePlayer referencePlayer;
    juce::AudioFormatManager& formatManager = referencePlayer.formatManager;
    juce::TimeSliceThread& readerThread = referencePlayer.readerThread;
    std::unique_ptr<juce::AudioFormatReaderSource>& readerSource = referencePlayer.readerSource;
    juce::AudioTransportSource& transport = referencePlayer.transport;
    juce::String& referenceName = referencePlayer.referenceName;
    std::atomic<bool>& loopEnabled = referencePlayer.loopEnabled;
    std::atomic<double>& loopStart = referencePlayer.loopStart;
    std::atomic<double>& loopEnd = referencePlayer.loopEnd;

    // What the demo answers the loaded recording with, and how far listening to it has got. The message
    // thread installs the transcriber (the application and the plug-ins do, with the real one; without one
    // every recording is answered with the built-in phrase) and reads the status.
    DemoAnswer demoAnswer;

    // What the instrument plays, after the master level, recorded to a file: the message thread starts
    // and stops it, each block hands its samples over. The reference recording goes in only while
    // `recordReference` is set.
    OutputRecorder outputRecorder;
    std::atomic<bool> recordReference{false};

    // Message thread: starts recording at the device's rate; false with the reason when the file
    // cannot be made.
    bool startRecording (const juce::File& file, juce::String& problem);

private:
    friend struct TolvoProcessorProbe; // lets the tests read what the voice was given

    // The steps of a block, in the order they run.
    void mergeKeyboard (juce::MidiBuffer& midi, int numSamples);
    void growBlockBuffers (int numSamples);
    void followHostParameters();
    void playEngine (const juce::MidiBuffer& midi, int numSamples, bool demoPlays);
    void pullReference (const ReferencePlayer::BlockAccess& reference, int numSamples);

    void followLearnedKnobs();
    void followPlayingParameters();
    float playingValue (PlayingControl control) const { return engine->playingValue (control); }

    void mixInto (juce::AudioBuffer<float>& buffer, int numSamples);

    DemoScheduler demo{{{modWheel, articulationType, autoVibrato, fastVibrato, trillInterval, trillContinuous},
                        demoCommand,
                        demoState,
                        referencePlayer,
                        currentSampleRate,
                        demoAnswer}};


    // Only the tables, not the fitted settings: a restored state already holds the settings as played.
    void useToneTables (std::optional<ToneProfile> newProfile);

    // The state as a host's thread may read it, republished by the message thread whenever the tree,
    // the profile or the recording changes.
    void applyState (CheckedState state, bool setByHostThread);
    void takeChangedSettings (const PlayerSettings& before, const PlayerSettings& after);

    // The last state isStateReadAhead read, with the bytes it was read from. Message thread.
    class ReadAhead
    {
    public:
        void keep (const void* data, int sizeInBytes, CheckedState state);
        std::optional<CheckedState> take (const void* data, int sizeInBytes); // only for the same bytes

    private:
        juce::MemoryBlock bytes;
        std::optional<CheckedState> read;
    };
    static ReadAhead& readAhead();
    // A session in its two parts: the atomics (articulation, sliders, wind settings), which any
    // thread may store, and what only the message thread changes (the tuning, the recording).
    void applyPlayingSession (const PlayerSettings& session);
    void applyMessageThreadSession (const PlayerSettings& session);
    void withParametersNow (juce::ValueTree& tree) const; // each PARAM's value as the parameter has it now
    void publishState();
    void hostThreadState (juce::MemoryBlock& destData) const;
    PlayerSettings sessionWith (const StateSnapshot::Published& messageThreadFacts) const; // with the atomics as they are
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { publishState(); }
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override { publishState(); }
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override { publishState(); }
    void valueTreeRedirected (juce::ValueTree&) override { publishState(); }
    StateSnapshot stateSnapshot;
    bool publishing = false;                                   // message thread
    std::shared_ptr<int> lifetime = std::make_shared<int> (0); // what a posted message checks first

    // A program a host chose on a thread other than the message thread, until the message thread
    // applies it (-1: none waiting).
    std::atomic<int> pendingProgram{-1};

    // The voice and the room live in the engine, which renders them; the processor only looks.
    const ReedBoreVoice& voice = engine->getVoice();
    const RoomReverb& reverb = engine->getRoom();
    std::optional<ToneProfile> profile; // message thread
    TuningChoice tuningChoice;          // message thread

    std::vector<float> takeLeft, takeRight; // the block as the recording takes it
    juce::AudioBuffer<float> referenceBuffer;
    juce::LinearSmoothedValue<float> referenceGain{0.0f};


    // The playing parameters' values, looked up once; the value each had at the last block start (audio
    // thread); and the value the message thread last copied into each from the atomics, which the audio
    // thread then does not take back (NaN once taken).
    std::array<std::atomic<float>*, playingParameterTable.size()> playingValues{};
    std::array<float, playingParameterTable.size()> playingSeen{};
    std::array<std::atomic<float>, playingParameterTable.size()> playingEcho{};
    // What the atomics said, as a parameter value, when the message thread last looked (message thread).
    std::array<float, playingParameterTable.size()> playingPublished{};

    // The four parameters' values as a learned controller last set them (NaN: none pending). The audio
    // thread plays them at once; the message thread hands them to the parameters (publishPlayingControls),
    // and the block that sees its own hand-over, or any other move of the parameter, drops them: a host
    // that moves the parameter wins. `knobEcho` is what was handed over, before and after the parameter's
    // rounding; `knobSeen` the parameters at the last block start (audio thread).
    std::array<std::atomic<float>, parameterTable.size()>& learnedKnob = engine->learnedKnob;
    std::array<std::atomic<float>, parameterTable.size()> knobEchoFrom{}, knobEcho{};
    std::array<std::atomic<float>*, parameterTable.size()> knobValues{}; // looked up once, never by name
    std::array<float, parameterTable.size()> knobSeen{};

    // Calls publishPlayingControls on the message thread; made only where a message loop runs. Last, so
    // it stops first.
    struct PlayingControlsTimer;
    std::unique_ptr<PlayingControlsTimer> playingControlsTimer;
};
