/*
 * Keeps one published answer for the audio thread: the built-in phrase, a phrase made from a
 * background transcription, or null. recordingChanged cancels the earlier jobs, raises
 * `generation` and either publishes at once or starts a worker, whose phrase is published only if
 * that generation still stands. `guard` covers the generation, the status and the owned phrases,
 * while borrow and giveBack touch only the atomics `published` and `borrowed`. A replaced phrase
 * stays in `owned` until a recordingChanged finds it unborrowed.
 */
#include "processor/DemoAnswer.h"

#include "engine/DemoPhrase.h"
#include "engine/KeyswitchTable.h"
#include "engine/MidiBytes.h"
#include "processor/ReferencePlayer.h"

#include <algorithm>
#include <chrono>

namespace
{
bool isSoundingNote (const TimedMidiEvent& event)
{
    const int type = event.bytes[0] & midi::statusTypeMask;
    return (type == midi::noteOn || type == midi::noteOff) && event.size == 3 && event.bytes[1] >= lowestPlayingNote;
}

// A note-on with velocity 0 is a note-off in MIDI, so it does not count as a start.
bool startsSoundingNote (const TimedMidiEvent& event)
{
    return isSoundingNote (event) && (event.bytes[0] & midi::statusTypeMask) == midi::noteOn && event.bytes[2] > 0;
}

int countNotes (const AnswerPhrase& phrase)
{
    return (int) std::count_if (phrase.timed.begin(), phrase.timed.end(), startsSoundingNote);
}

// How often a waiting offline render looks again.
constexpr int settleCheckMs = 5;
} // namespace

DemoAnswer::DemoAnswer()
{
    // Before any recording, as without one: the built-in phrase, as the demo always played.
    published.store (&builtInPhrase());
}

DemoAnswer::~DemoAnswer()
{
    // All are flagged before the first join, so the workers wind down side by side; they use this
    // object and must end before its members go.
    for (auto& job : jobs)
        job->cancelled.store (true);
    for (auto& job : jobs)
        job->thread.join();
}

bool DemoAnswer::isDefaultRecording (const juce::File& recording)
{
    return recording == ReferencePlayer::defaultReferenceFile();
}

const AnswerPhrase& DemoAnswer::builtInPhrase()
{
    // Built on the first call and kept until the program ends, so it can be published without an
    // entry in `owned`.
    static const AnswerPhrase phrase = []
    {
        AnswerPhrase built;
        for (const auto& row : demoPhrase)
        {
            const auto bytes = row.message();
            const TimedMidiEvent event{row.timeSeconds, {bytes[0], bytes[1], bytes[2]}, (std::uint8_t) bytes.size()};
            (row.timeSeconds > 0.0 ? built.timed : built.setUp).push_back (event);
        }
        return built;
    }();
    return phrase;
}

AnswerPhrase DemoAnswer::phraseFrom (const std::vector<TimedMidiEvent>& events)
{
    AnswerPhrase phrase;
    for (const auto& event : events)
    {
        // A note heard right at the recording's start keeps its place like any other note.
        const bool setUp = event.seconds <= 0.0 && !isSoundingNote (event);
        (setUp ? phrase.setUp : phrase.timed).push_back (event);
    }
    // Stable, so messages that share a time keep the order they came in.
    std::stable_sort (phrase.timed.begin(), phrase.timed.end(),
                      [] (const auto& a, const auto& b) { return a.seconds < b.seconds; });
    return phrase;
}

void DemoAnswer::setTranscriber (Transcriber newTranscriber)
{
    // Workers call this function without the lock, so it must be set while no job runs.
    transcriber = std::move (newTranscriber);
}

void DemoAnswer::recordingChanged (const juce::File& recording)
{
    for (auto& job : jobs)
        job->cancelled.store (true);
    reapFinishedJobs();

    const std::lock_guard lock (guard);
    // The worker compares generations under the same lock, so an old result either landed before
    // this and is replaced below, or is dropped.
    ++generation;
    current = {};
    if (recording == juce::File())
    {
        publish (&builtInPhrase());
    }
    else if (!transcriber || isDefaultRecording (recording))
    {
        publish (&builtInPhrase());
        current.stage = Stage::ready;
        current.builtIn = true;
        current.notes = countNotes (builtInPhrase());
    }
    else
    {
        // No answer until the recording has been heard: never the notes of another one.
        publish (nullptr);
        current.stage = Stage::transcribing;
        auto job = std::make_unique<Job>();
        // The worker holds a plain pointer to the Job, which stays valid when `jobs` grows or
        // moves its owners; the Job is erased only after its thread is joined.
        job->thread = std::thread ([this, worker = job.get(), recording, forGeneration = generation]
                                   { transcribe (*worker, recording, forGeneration); });
        jobs.push_back (std::move (job));
    }
    freeRetired();
}

void DemoAnswer::transcribe (Job& job, juce::File recording, std::uint64_t forGeneration)
{
    const auto keepGoing = [this, &job, forGeneration] (float fraction)
    {
        if (job.cancelled.load())
            return false;
        const std::lock_guard lock (guard);
        if (generation == forGeneration)
            current.fraction = fraction;
        return true;
    };
    auto transcription = transcriber (recording, keepGoing);

    // The phrase is built before the lock, and dropped unused when another recording came meanwhile.
    auto phrase = std::make_unique<AnswerPhrase> (phraseFrom (transcription.events));
    const int notes = countNotes (*phrase);
    {
        const std::lock_guard lock (guard);
        // The cancel flag is set before the generation moves on, so checking both also drops a
        // result that arrives between the two steps.
        if (generation == forGeneration && !job.cancelled.load())
        {
            current.fraction = 1.0f;
            current.tuningA4Hz = transcription.tuningA4Hz;
            if (!transcription.refusal.empty() || notes == 0)
            {
                current.stage = Stage::noNotes;
                current.reason = transcription.refusal.empty() ? juce::String ("no notes heard")
                                                               : juce::String (transcription.refusal);
            }
            else
            {
                current.stage = Stage::ready;
                current.notes = notes;
                owned.push_back (std::move (phrase));
                publish (owned.back().get());
            }
        }
    }
    // The worker's last use of the Job, after its result is in place: once this is set, the
    // message thread may join the thread and erase the Job.
    job.finished.store (true);
}

void DemoAnswer::publish (const AnswerPhrase* phrase)
{
    published.store (phrase);
}

// Works with borrow: the message thread publishes, then reads `borrowed`; the audio thread stores
// `borrowed`, then reads `published` again. With the default sequentially consistent order at
// least one side sees the other's store; a weaker order could free a phrase in use.
void DemoAnswer::freeRetired()
{
    const auto* inUse = published.load();
    const auto* held = borrowed.load();
    std::erase_if (owned, [&] (const auto& phrase) { return phrase.get() != inUse && phrase.get() != held; });
}

void DemoAnswer::reapFinishedJobs()
{
    // The join is short because `finished` is set at the worker's end, and it is required:
    // destroying a joinable std::thread terminates the program.
    std::erase_if (jobs,
                   [] (const auto& job)
                   {
                       if (!job->finished.load())
                           return false;
                       job->thread.join();
                       return true;
                   });
}

DemoAnswer::Status DemoAnswer::status() const
{
    const std::lock_guard lock (guard);
    return current;
}

bool DemoAnswer::waitUntilSettled (int timeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    const auto underWay = [this]
    {
        return std::any_of (jobs.begin(), jobs.end(), [] (const auto& job) { return !job->finished.load(); });
    };
    // A timeout cancels nothing, and a timeout of 0 still returns true when all jobs have
    // finished.
    while (underWay())
    {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (settleCheckMs));
    }
    reapFinishedJobs();
    return true;
}

const AnswerPhrase* DemoAnswer::borrow()
{
    // Announce, then check that it is still the one published: a phrase retired between the two is
    // seen here and borrowed again, and one retired after the check is seen as borrowed by the message
    // thread, which then keeps it.
    for (;;)
    {
        const auto* phrase = published.load();
        borrowed.store (phrase);
        if (published.load() == phrase)
            return phrase;
    }
}

void DemoAnswer::giveBack()
{
    // Frees nothing here, which keeps deallocation off the audio thread; the phrase may go at the
    // next recordingChanged, so the borrowed pointer must not be read after this.
    borrowed.store (nullptr);
}
