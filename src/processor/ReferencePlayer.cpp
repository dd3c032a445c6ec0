#include "processor/ReferencePlayer.h"

#include "processor/MusicFolder.h"
#include "processor/RecordingHeaderCheck.h"

#include <utility>

namespace
{
// Samples the reader thread keeps ready ahead of the play position.
constexpr int readAheadSamples = 65536;
constexpr int maxReferenceChannels = 2;
} // namespace

ReferencePlayer::ReferencePlayer()
{
    RecordingHeaderCheck::registerFormats (formatManager);
    readerThread.startThread();
}

ReferencePlayer::~ReferencePlayer()
{
    transport.setSource (nullptr);
    readerThread.stopThread (2000);
}

juce::File ReferencePlayer::defaultReferenceFile()
{
#if JUCE_WINDOWS
    return juce::File ("C:\\Dev\\tolvo\\tolvo.wav");
#else
    return MusicFolder::find().getChildFile ("tolvo/tolvo.wav");
#endif
}

bool ReferencePlayer::load (const juce::File& file, bool offline, juce::String* reason)
{
    auto reader = RecordingHeaderCheck::createReader (formatManager, file, reason);
    if (reader == nullptr)
        return false;

    install (std::move (reader), file, offline);
    return true;
}

void ReferencePlayer::install (std::unique_ptr<juce::AudioFormatReader> reader, const juce::File& file,
                               bool offline)
{
    // Detached first, so the audio thread lets go of the old source before it is deleted.
    transport.stop();
    transport.setSource (nullptr);

    const double fileRate = reader->sampleRate;
    const double lengthSeconds = fileRate > 0.0 ? (double) reader->lengthInSamples / fileRate : 0.0;
    readerSource = std::make_unique<juce::AudioFormatReaderSource> (reader.release(), true);

    transport.setSource (readerSource.get(), offline ? 0 : readAheadSamples, &readerThread, fileRate,
                         maxReferenceChannels);

    referenceName = file.getFileName();
    // The length comes from the file itself: the transport knows it only once it has a device rate.
    loopStart.store (0.0);
    loopEnd.store (lengthSeconds);
}

void ReferencePlayer::prepare (int blockLength, double sampleRate)
{
    transport.prepareToPlay (blockLength, sampleRate);
    prepared = true;
}

void ReferencePlayer::pull (juce::AudioBuffer<float>& destination, int numSamples)
{
    if (!prepared)
        return;

    const juce::AudioSourceChannelInfo info (&destination, 0, numSamples);
    transport.getNextAudioBlock (info);
}

void ReferencePlayer::applyLoop()
{
    if (!loopEnabled.load() || !transport.isPlaying())
        return;

    const double a = loopStart.load();
    const double b = loopEnd.load();
    if (b > a + shortestLoopSeconds && transport.getCurrentPosition() >= b)
        transport.setPosition (a);
}

void ReferencePlayer::stopWithoutWaiting (juce::AudioBuffer<float>& scratch)
{
    // The framework's stop waits for the transport's next block call to acknowledge it, and that call
    // comes from this very thread. Instead the transport is stopped the way the end of a recording
    // stops it: moved past the end, asked for an empty block (which notices the end and stops at
    // once), then put back where it was.
    if (!prepared || !transport.isPlaying())
        return;

    const auto resumeAt = transport.getNextReadPosition();
    transport.setNextReadPosition (transport.getTotalLength() * 2 + 1000000);
    const juce::AudioSourceChannelInfo empty (&scratch, 0, 0);
    transport.getNextAudioBlock (empty);
    transport.setNextReadPosition (resumeAt);
}

void ReferencePlayer::restartAt (double seconds)
{
    transport.setPosition (seconds);
    transport.start();
}
