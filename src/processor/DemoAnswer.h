#pragma once

// What the synthesizer answers in the demo: the built-in phrase for the recording it was written for,
// else the notes a background transcription heard in the loaded recording. The message thread tells it
// of each new recording and reads its status; a worker thread transcribes; the audio thread borrows the
// finished phrase for the length of one demo without a lock or an allocation.

#include "io/MidiFileReader.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// An answer, never changed once published: the set-up messages sent on the first sample after the
// reference segment, and the messages that keep their place in the recording (seconds, sorted).
struct AnswerPhrase
{
    std::vector<TimedMidiEvent> setUp;
    std::vector<TimedMidiEvent> timed;
};

class DemoAnswer
{
public:
    // What listening to a recording gave: channel messages in seconds of the recording, set-up messages
    // at 0, the take's tuning, or a one-line reason why no notes can be given.
    struct Transcription
    {
        std::vector<TimedMidiEvent> events;
        float tuningA4Hz = 0.0f;
        std::string refusal;
    };

    // Runs on the worker thread; `keepGoing` is given the fraction done and returns false once the
    // transcription is no longer wanted.
    using Transcriber = std::function<Transcription (const juce::File& recording,
                                                     const std::function<bool (float fraction)>& keepGoing)>;

    enum class Stage
    {
        idle,         // no recording
        transcribing, // listening to the recording; no answer yet
        ready,        // an answer is there
        noNotes       // the recording gives none: `reason` says why
    };

    struct Status
    {
        Stage stage = Stage::idle;
        bool builtIn = false;     // the answer is the built-in phrase
        int notes = 0;            // notes in the answer
        float tuningA4Hz = 0.0f;  // the take's tuning, 0 when not known
        juce::String reason;      // why there is no answer
        float fraction = 0.0f;    // how far the transcription has got
    };

    DemoAnswer();
    ~DemoAnswer(); // cancels and waits for any transcription still running

    // Message thread. Without a transcriber every recording is answered with the built-in phrase.
    void setTranscriber (Transcriber transcriber);

    // Message thread, while no block runs the demo: a new recording is in (none when the file is empty).
    // A transcription under way is cancelled; its result never appears.
    void recordingChanged (const juce::File& recording);

    // Message thread.
    Status status() const;

    // Message thread: waits until no transcription is under way, cancelled ones included, for offline
    // renders. False on timeout.
    bool waitUntilSettled (int timeoutMs);

    // Audio thread, at the demo's start: the answer to play, held until giveBack; null when there is none.
    const AnswerPhrase* borrow();

    // Audio thread, or the message thread while no block runs: the demo no longer reads the phrase.
    void giveBack();

    // The recording the built-in phrase was written for is the player's default file, known by its place.
    static bool isDefaultRecording (const juce::File& recording);

    // The built-in phrase as an answer: the rows at 0 are its set-up.
    static const AnswerPhrase& builtInPhrase();

    // A transcription's events as an answer: at time 0, every message but a sounding note is set-up.
    static AnswerPhrase phraseFrom (const std::vector<TimedMidiEvent>& events);

private:
    struct Job
    {
        std::atomic<bool> cancelled{false};
        std::atomic<bool> finished{false};
        std::thread thread;
    };

    void transcribe (Job& job, juce::File recording, std::uint64_t generation);
    void publish (const AnswerPhrase* phrase); // under `guard`
    void freeRetired();                        // message thread, under `guard`
    void reapFinishedJobs();

    Transcriber transcriber;
    std::vector<std::unique_ptr<Job>> jobs; // message thread

    // The worker's result and the status are guarded against the message thread; the audio thread
    // never takes this lock.
    mutable std::mutex guard;
    std::uint64_t generation = 0; // counts recordings, so a late result for an old one is dropped
    Status current;
    std::vector<std::unique_ptr<const AnswerPhrase>> owned; // published or retired, freed when no longer borrowed

    // The hand-over to the audio thread: it announces the phrase it borrows, then checks that it is still
    // the published one; the message thread frees a retired phrase only when no block has it announced.
    std::atomic<const AnswerPhrase*> published{nullptr};
    std::atomic<const AnswerPhrase*> borrowed{nullptr};

    JUCE_DECLARE_NON_COPYABLE (DemoAnswer)
};
