#include "processor/DemoScheduler.h"

#include "engine/MidiBytes.h"

#include <algorithm>
#include <utility>

namespace
{
constexpr std::array<std::uint8_t, 3> allNotesOff{midi::controlChange, midi::allNotesOffController, 0};

} // namespace

DemoScheduler::DemoScheduler (Links linksToOwner) : links (linksToOwner) {}

std::int64_t DemoScheduler::segmentLengthSamples (double startSeconds, double endSeconds, double sampleRate)
{
    return std::max<std::int64_t> (1, (std::int64_t) ((endSeconds - startSeconds) * sampleRate));
}

bool DemoScheduler::answerHasEnded (std::int64_t blockEnd, std::int64_t segmentLength)
{
    return blockEnd > 2 * segmentLength;
}

std::int64_t DemoScheduler::samplesUntilEnd (std::int64_t segmentLength, int blockSize)
{
    return (2 * segmentLength / blockSize + 1) * blockSize;
}

void DemoScheduler::restoreArticulation()
{
    auto& articulation = links.articulation;
    articulation.modWheel.exchange (saved.modWheel.load());
    articulation.articulationType.exchange (saved.articulationType.load());
    articulation.autoVibrato.exchange (saved.autoVibrato.load());
    articulation.fastVibrato.exchange (saved.fastVibrato.load());
    articulation.trillInterval.exchange (saved.trillInterval.load());
    articulation.trillContinuous.exchange (saved.trillContinuous.load());
}

void DemoScheduler::save (const SavedArticulation& articulation)
{
    saved.modWheel.store (articulation.modWheel);
    saved.articulationType.store (articulation.choice.articulationType);
    saved.autoVibrato.store (articulation.choice.autoVibrato);
    saved.fastVibrato.store (articulation.choice.fastVibrato);
    saved.trillInterval.store (articulation.choice.trillInterval);
    saved.trillContinuous.store (articulation.choice.trillContinuous);
}

std::optional<DemoScheduler::SavedArticulation> DemoScheduler::articulationToGiveBack() const
{
    if (state() == DemoState::idle && !restoreDue)
        return std::nullopt;
    return SavedArticulation{saved.modWheel.load(),
                             {saved.articulationType.load(), saved.autoVibrato.load(), saved.fastVibrato.load(),
                              saved.trillInterval.load(), saved.trillContinuous.load()}};
}

void DemoScheduler::replaceArticulationToGiveBack (const SavedArticulation& loaded)
{
    save (loaded);
}

DemoState DemoScheduler::state() const
{
    return fromInt<DemoState> (links.demoState.load());
}

void DemoScheduler::setState (DemoState newState)
{
    links.demoState.store (toInt (newState));
}

void DemoScheduler::addMessage (juce::MidiBuffer& midi, const std::array<std::uint8_t, 3>& message, int position)
{
    midi.addEvent (message.data(), (int) message.size(), position);
}

void DemoScheduler::start()
{
    // Saved before the state says the demo runs, so a state saved meanwhile finds it.
    save ({links.articulation.modWheel.load(), links.articulation.load()});

    // The segment is A to B; without a real loop between them, the whole recording.
    demoStartSeconds = links.player.loopStart.load();
    demoEndSeconds = links.player.loopEnd.load();
    if (demoStartSeconds + ReferencePlayer::shortestLoopSeconds > demoEndSeconds)
    {
        demoStartSeconds = 0.0;
        demoEndSeconds = links.player.transport.getLengthInSeconds();
    }
    demoLengthSamples =
        segmentLengthSamples (demoStartSeconds, demoEndSeconds, links.sampleRate.load());

    links.player.transport.setPosition (demoStartSeconds);
    links.player.transport.start();
    demoPosition = 0;
    // Held for the whole run, repeats included: an answer that arrives meanwhile waits for the next start.
    answer = links.answer.borrow();
    setState (DemoState::playingReference);
}

void DemoScheduler::finish()
{
    restoreArticulation();
    restoreDue.store (false);
    answer = nullptr;
    links.answer.giveBack();
    setState (DemoState::idle);
}

void DemoScheduler::addAnswer (juce::MidiBuffer& midi, std::int64_t from, std::int64_t to)
{
    if (answer == nullptr)
        return;

    // The set-up goes out on the first sample after the segment; every other event keeps its distance
    // from the segment's start, counted from the segment's end.
    const std::int64_t length = demoLengthSamples;
    const auto addIfDue = [&] (const TimedMidiEvent& event, std::int64_t offset)
    {
        const auto due = length + offset;
        if (due >= from && due < to)
            midi.addEvent (event.bytes, event.size, (int) (due - from));
    };

    for (const auto& event : answer->setUp)
        addIfDue (event, 0);

    const double rate = links.sampleRate.load();
    for (const auto& event : answer->timed)
    {
        const double t = event.seconds;
        if (t < demoStartSeconds || t > demoEndSeconds)
            continue;
        addIfDue (event, (std::int64_t) ((t - demoStartSeconds) * rate));
    }
}

void DemoScheduler::cancelForNewRecording()
{
    if (state() != DemoState::idle)
    {
        finish();
        allNotesOffDue = true;
    }
    pendingTransportAction = TransportAction::none;
    startRequested = false;
}

void DemoScheduler::run (juce::MidiBuffer& midi, int numSamples)
{
    if (std::exchange (allNotesOffDue, false))
        addMessage (midi, allNotesOff, 0);

    const auto command = fromInt<DemoCommand> (links.demoCommand.exchange (toInt (DemoCommand::none)));
    const bool running = state() != DemoState::idle;
    auto& player = links.player;

    // With no recording there is nothing to play and nothing to answer: the request changes nothing.
    const bool hasRecording = player.transport.getLengthInSeconds() > 0.0;
    if (command == DemoCommand::start && !running && hasRecording)
    {
        startRequested = true;
    }
    else if (command == DemoCommand::stop && running)
    {
        // Faded out from this very block on, then stopped.
        player.fadeOutAndStop();
        addMessage (midi, allNotesOff, 0);
        finish();
    }
    else if (command == DemoCommand::stop)
    {
        startRequested = false;
    }

    // A recording that is sounding fades out before the demo moves it to A; the demo starts once it
    // has stopped, a few milliseconds later.
    if (startRequested)
    {
        if (links.player.transport.isPlaying())
        {
            player.fadeOutAndStop();
        }
        else
        {
            startRequested = false;
            start();
        }
    }

    shapesThisBlock = state() != DemoState::idle;
    if (!shapesThisBlock)
        return;

    blockStart = demoPosition;
    const std::int64_t length = demoLengthSamples;
    const std::int64_t blockEnd = blockStart + numSamples;

    // First the segment of the recording, then the recording falls silent for the answer.
    if (blockStart < length && blockEnd >= length)
        pendingTransportAction = TransportAction::stopAtSegmentEnd;

    addAnswer (midi, blockStart, blockEnd);

    demoPosition = blockEnd;

    if (answerHasEnded (blockEnd, length))
    {
        // After the answer's last events of the block, so none of its notes outlives it.
        addMessage (midi, allNotesOff, numSamples - 1);
        if (links.player.loopEnabled.load())
        {
            // Restarted once this block's audio is pulled, so the repeat begins exactly at A.
            pendingTransportAction = TransportAction::restartSegment;
            demoPosition = 0;
            setState (DemoState::playingReference);
        }
        else
        {
            // The block's MIDI, the answer's last events among it, acts first; finishBlock gives the
            // articulation back after it.
            answer = nullptr;
            links.answer.giveBack();
            restoreDue.store (true);
            setState (DemoState::idle);
        }
    }
    else
    {
        setState (blockEnd >= length ? DemoState::answering : DemoState::playingReference);
    }
}

void DemoScheduler::finishBlock (juce::AudioBuffer<float>& reference, int numSamples)
{
    auto& player = links.player;

    if (restoreDue.exchange (false))
        restoreArticulation();

    if (shapesThisBlock)
    {
        // The segment's gain at demo sample q rises over its first samples and falls over its last, so
        // neither the cut into the recording nor the cut to the answer clicks; past the segment, silence.
        const double fadeSamples =
            std::max (1.0, std::ceil (ReferencePlayer::jumpFadeSeconds * links.sampleRate.load()));
        const auto length = demoLengthSamples;
        for (int i = 0; i < numSamples; ++i)
        {
            const auto q = blockStart + i;
            const double distance = (double) std::min (q, length - q);
            const float gain = q >= length ? 0.0f : (float) std::min (1.0, distance / fadeSamples);
            for (int ch = 0; ch < reference.getNumChannels(); ++ch)
                reference.getWritePointer (ch)[i] *= gain;
        }
    }

    switch (std::exchange (pendingTransportAction, TransportAction::none))
    {
        case TransportAction::stopAtSegmentEnd:
            player.stopWithoutWaiting (reference);
            break;
        case TransportAction::restartSegment:
            player.restartAt (demoStartSeconds);
            break;
        case TransportAction::none:
            break;
    }
}
