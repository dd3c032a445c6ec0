#pragma once

// The demo: a segment of the reference recording, then the synthesizer's answer (the built-in phrase, or
// the notes heard in the recording) played over the same span, with the articulation given back at the end. Runs inside the processor's block on the
// audio thread; the editor only posts `demoCommand` and reads `demoState`.

#include "engine/ArticulationChoice.h"
#include "processor/DemoAnswer.h"
#include "processor/ReferencePlayer.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <optional>

class DemoScheduler
{
public:
    // What the demo reads and sets, all owned by the processor: the articulation it saves and gives
    // back, the editor's request and the state it shows, the recording it plays, the device's rate, and
    // the answer it borrows for each run.
    struct Links
    {
        ArticulationAtomics articulation;
        std::atomic<int>& demoCommand;
        std::atomic<int>& demoState;
        ReferencePlayer& player;
        const std::atomic<double>& sampleRate;
        DemoAnswer& answer;
    };

    explicit DemoScheduler (Links links);

    // Audio thread, once per block after the keyboard merge: takes the request and adds the due phrase
    // events to `midi`.
    void run (juce::MidiBuffer& midi, int numSamples);

    // Audio thread, after the block's reference audio is pulled into `reference`: lets only the segment
    // sound, faded in at its start and out at its end, then stops or restarts the transport as this
    // block's demo asked.
    void finishBlock (juce::AudioBuffer<float>& reference, int numSamples);

    // Gives the articulation saved at the demo's start back to its atomics.
    void restoreArticulation();

    // What the player had chosen before the demo, while one runs (what a state saved now must hold);
    // nothing while idle. Any thread.
    struct SavedArticulation
    {
        float modWheel = 0.0f;
        ArticulationChoice choice;
    };
    std::optional<SavedArticulation> articulationToGiveBack() const;

    // Message thread, as a state loads while a demo runs: the demo's end gives back the loaded
    // articulation rather than the one from before the demo.
    void replaceArticulationToGiveBack (const SavedArticulation& loaded);

    // Message thread, while no block runs (a new recording is going in): the demo ends as a stop
    // request would end it, its all-notes-off sent with the next block.
    void cancelForNewRecording();

    // The segment's length in samples at this rate: never 0, so a phrase always has a place to play.
    static std::int64_t segmentLengthSamples (double startSeconds, double endSeconds, double sampleRate);

    // The demo ends in the block whose end passes twice its segment: the recording, then the answer.
    static bool answerHasEnded (std::int64_t blockEnd, std::int64_t segmentLength);

    // Samples from the demo's start to the end of the block in which it ends, with blocks of blockSize.
    static std::int64_t samplesUntilEnd (std::int64_t segmentLength, int blockSize);

private:
    void start();
    void finish(); // back to idle: the articulation and the borrowed answer given back
    void addAnswer (juce::MidiBuffer& midi, std::int64_t from, std::int64_t to); // the block's span of the run
    DemoState state() const;
    void setState (DemoState newState);
    void addMessage (juce::MidiBuffer& midi, const std::array<std::uint8_t, 3>& message, int position);

    // What the demo asks of the transport in this block, carried out after the block's audio is pulled.
    enum class TransportAction
    {
        none,
        stopAtSegmentEnd, // end of the reference segment, faded out by then: silence
        restartSegment    // the demo repeats: back to A, playing, so the next block starts there
    };

    Links links;
    const AnswerPhrase* answer = nullptr; // borrowed from the start of a run to its end; null: no answer

    // The articulation the demo saves at its start and gives back at its end: atomics, since a state
    // saved or loaded on the message thread meanwhile reads or replaces it.
    struct SavedAtomics
    {
        std::atomic<float> modWheel{0.0f};
        std::atomic<int> articulationType{0};
        std::atomic<bool> autoVibrato{true}, fastVibrato{false};
        std::atomic<int> trillInterval{0};
        std::atomic<bool> trillContinuous{true};
    } saved;
    void save (const SavedArticulation& articulation);
    std::atomic<bool> restoreDue{false}; // the answer's last events are dispatched first, then the articulation goes back
    std::int64_t demoLengthSamples = 0;
    double demoStartSeconds = 0.0;
    double demoEndSeconds = 0.0;
    std::int64_t demoPosition = 0;
    TransportAction pendingTransportAction = TransportAction::none;
    bool allNotesOffDue = false;
    bool startRequested = false; // waiting for the sounding recording to fade out

    // The block the last run covered, for finishBlock: where it started in the demo, and whether the
    // demo was under way.
    std::int64_t blockStart = 0;
    bool shapesThisBlock = false;
};
