#include "processor/DemoScheduler.h"

#include "processor/DemoPhrase.h"
#include "processor/TolvoProcessor.h"

#include <algorithm>
#include <utility>

namespace
{
constexpr std::array<std::uint8_t, 3> allNotesOff{0xb0, 123, 0};

// The fade the framework's transport gives a stopped recording.
constexpr int stopFadeSamples = 256;
} // namespace

DemoScheduler::DemoScheduler (TolvoProcessor& owner) : processor (owner) {}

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
    const auto& saved = savedArticulation;
    processor.modWheel.exchange (saved.modWheel);
    processor.articulationType.exchange (saved.choice.articulationType);
    processor.autoVibrato.exchange (saved.choice.autoVibrato);
    processor.fastVibrato.exchange (saved.choice.fastVibrato);
    processor.trillInterval.exchange (saved.choice.trillInterval);
    processor.trillContinuous.exchange (saved.choice.trillContinuous);
}

void DemoScheduler::addMessage (juce::MidiBuffer& midi, const std::array<std::uint8_t, 3>& message, int position)
{
    midi.addEvent (message.data(), (int) message.size(), position);
}

void DemoScheduler::start()
{
    savedArticulation = {processor.modWheel.load(), processor.currentArticulation()};

    // The segment is A to B; without a real loop between them, the whole recording.
    demoStartSeconds = processor.loopStart.load();
    demoEndSeconds = processor.loopEnd.load();
    if (demoStartSeconds + ReferencePlayer::shortestLoopSeconds > demoEndSeconds)
    {
        demoStartSeconds = 0.0;
        demoEndSeconds = processor.transport.getLengthInSeconds();
    }
    demoLengthSamples =
        segmentLengthSamples (demoStartSeconds, demoEndSeconds, processor.currentSampleRate.load());

    processor.transport.setPosition (demoStartSeconds);
    processor.transport.start();
    demoPosition = 0;
    processor.demoState.store (DemoState::playingReference);
}

int DemoScheduler::run (juce::MidiBuffer& midi, int numSamples)
{
    const int command = processor.demoCommand.exchange (DemoCommand::none);
    const bool running = processor.demoState.load() != DemoState::idle;

    if (command == DemoCommand::start && !running)
    {
        start();
    }
    else if (command == DemoCommand::stop && running)
    {
        pendingTransportAction = TransportAction::stopWithFade;
        addMessage (midi, allNotesOff, 0);
        restoreArticulation();
        processor.demoState.store (DemoState::idle);
    }

    if (processor.demoState.load() == DemoState::idle)
        return numSamples;

    const std::int64_t blockStart = demoPosition;
    const std::int64_t length = demoLengthSamples;
    const std::int64_t blockEnd = blockStart + numSamples;

    // First the segment of the recording, then the recording falls silent for the answer.
    int keep = 0;
    if (blockStart < length)
    {
        keep = (int) std::min<std::int64_t> (numSamples, length - blockStart);
        if (blockEnd >= length)
            pendingTransportAction = TransportAction::stopAtSegmentEnd;
    }

    // The answer: each event keeps its distance from the segment's start, counted from its end.
    const double rate = processor.currentSampleRate.load();
    for (const auto& event : demoPhrase)
    {
        const double t = event.timeSeconds;
        if (t > 0.0 && (t < demoStartSeconds || t > demoEndSeconds))
            continue;
        const auto offset = t > 0.0 ? (std::int64_t) ((t - demoStartSeconds) * rate) : 0;
        const auto due = length + offset;
        if (due >= blockStart && due < blockEnd)
            addMessage (midi, event.message(), (int) (due - blockStart));
    }

    demoPosition = blockEnd;

    if (answerHasEnded (blockEnd, length))
    {
        addMessage (midi, allNotesOff, 0);
        if (processor.loopEnabled.load())
        {
            // Restarted once this block's audio is pulled, so the repeat begins exactly at A.
            pendingTransportAction = TransportAction::restartSegment;
            demoPosition = 0;
            processor.demoState.store (DemoState::playingReference);
        }
        else
        {
            restoreArticulation();
            processor.demoState.store (DemoState::idle);
        }
    }
    else
    {
        processor.demoState.store (blockEnd >= length ? DemoState::answering : DemoState::playingReference);
    }

    return keep;
}

void DemoScheduler::finishBlock (juce::AudioBuffer<float>& reference, int numSamples)
{
    auto& player = processor.referencePlayer;

    switch (std::exchange (pendingTransportAction, TransportAction::none))
    {
        case TransportAction::stopWithFade:
        {
            const int fade = std::min (stopFadeSamples, numSamples);
            for (int ch = 0; ch < reference.getNumChannels(); ++ch)
            {
                reference.applyGainRamp (ch, 0, fade, 1.0f, 0.0f);
                reference.clear (ch, fade, numSamples - fade);
            }
            player.stopWithoutWaiting (reference);
            break;
        }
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
