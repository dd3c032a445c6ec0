#include "processor/ReferencePlayer.h"

#include "io/MusicFolder.h"
#include "io/RecordingHeaderCheck.h"

#include <algorithm>
#include <cmath>
#include <thread>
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

bool ReferencePlayer::load (const juce::File& file, bool offline, juce::String* reason,
                            const std::function<void()>& whileAudioIsHeldOff)
{
    auto reader = RecordingHeaderCheck::createReader (formatManager, file, reason);
    if (reader == nullptr)
        return false;

    install (std::move (reader), file, offline, whileAudioIsHeldOff);
    return true;
}

void ReferencePlayer::install (std::unique_ptr<juce::AudioFormatReader> reader, const juce::File& file,
                               bool offline, const std::function<void()>& whileAudioIsHeldOff)
{
    // Stopped while blocks still run, so the framework's stop gets the acknowledgement it waits for.
    transport.stop();

    // From here on no block touches the transport until the new recording is in place: the old source
    // and its reader are freed below, and the audio thread repositions and restarts the transport
    // outside the framework's lock. A block under way is waited for; later ones skip the recording.
    replacing.store (true);
    while (audioInBlock.load())
        std::this_thread::yield();

    transport.setSource (nullptr);

    const double fileRate = reader->sampleRate;
    const double fileSeconds = fileRate > 0.0 ? (double) reader->lengthInSamples / fileRate : 0.0;
    readerSource = std::make_unique<juce::AudioFormatReaderSource> (reader.release(), true);

    transport.setSource (readerSource.get(), offline ? 0 : readAheadSamples, &readerThread, fileRate,
                         maxReferenceChannels);

    referenceName = file.getFileName();
    referenceFile = file;
    // The length comes from the file itself: the transport knows it only once it has a device rate.
    loopStart.store (0.0);
    loopEnd.store (fileSeconds);

    // A jump under way belonged to the old recording.
    pendingJump = JumpAction::none;
    jumpGain = 1.0f;

    if (whileAudioIsHeldOff)
        whileAudioIsHeldOff();

    replacing.store (false);
}

double ReferencePlayer::lengthSeconds() const
{
    const auto* reader = readerSource != nullptr ? readerSource->getAudioFormatReader() : nullptr;
    return reader != nullptr && reader->sampleRate > 0.0 ? (double) reader->lengthInSamples / reader->sampleRate
                                                          : 0.0;
}

void ReferencePlayer::play()
{
    if (readerSource == nullptr)
        return; // nothing to play: the transport could not start anyway

    // Played to its end, the recording starts again: from A when the loop is on, else from the top.
    if (transport.hasStreamFinished() || transport.getCurrentPosition() >= transport.getLengthInSeconds())
    {
        const double a = loopStart.load();
        const bool looping = loopEnabled.load() && loopEnd.load() > a + shortestLoopSeconds;
        transport.setPosition (looping ? a : 0.0);
    }
    transport.start();
}

void ReferencePlayer::prepare (int blockLength, double sampleRate)
{
    transport.prepareToPlay (blockLength, sampleRate);
    jumpStep = 1.0f / (float) std::max (1.0, std::ceil (jumpFadeSeconds * sampleRate));
    prepared = true;
}

ReferencePlayer::BlockAccess::BlockAccess (ReferencePlayer& playerToUse)
    : granted (
          [&playerToUse]
          {
              playerToUse.audioInBlock.store (true);
              if (!playerToUse.replacing.load())
                  return true;
              playerToUse.audioInBlock.store (false);
              return false;
          }()),
      player (playerToUse)
{
}

ReferencePlayer::BlockAccess::~BlockAccess()
{
    if (granted)
        player.audioInBlock.store (false);
}

void ReferencePlayer::pull (juce::AudioBuffer<float>& destination, int numSamples)
{
    if (!prepared)
        return;

    const juce::AudioSourceChannelInfo info (&destination, 0, numSamples);
    transport.getNextAudioBlock (info);

    // A damaged or unusual file must not reach the output: what is not a number is silence, and no
    // sample goes beyond full scale before the reference level is applied.
    for (int ch = 0; ch < destination.getNumChannels(); ++ch)
    {
        auto* samples = destination.getWritePointer (ch);
        for (int i = 0; i < numSamples; ++i)
            samples[i] = std::isfinite (samples[i]) ? std::clamp (samples[i], -1.0f, 1.0f) : 0.0f;
    }

    shapeJump (destination, numSamples);
}

void ReferencePlayer::shapeJump (juce::AudioBuffer<float>& destination, int numSamples)
{
    if (pendingJump == JumpAction::none && jumpGain >= 1.0f)
        return;

    // Down to silence while a jump waits, back up after it; the steps span blocks of any length.
    for (int i = 0; i < numSamples; ++i)
    {
        for (int ch = 0; ch < destination.getNumChannels(); ++ch)
            destination.getWritePointer (ch)[i] *= jumpGain;
        jumpGain = pendingJump != JumpAction::none ? std::max (0.0f, jumpGain - jumpStep)
                                                   : std::min (1.0f, jumpGain + jumpStep);
    }

    if (pendingJump == JumpAction::none || jumpGain > 0.0f)
        return;

    // Silent now: the jump itself cannot be heard. The fade back in starts with the next block.
    if (pendingJump == JumpAction::backToA)
        transport.setPosition (loopStart.load());
    else
        stopWithoutWaiting (destination);
    pendingJump = JumpAction::none;
}

void ReferencePlayer::applyLoop()
{
    if (!loopEnabled.load() || !transport.isPlaying() || pendingJump != JumpAction::none)
        return;

    const double a = loopStart.load();
    const double b = loopEnd.load();
    if (b > a + shortestLoopSeconds && transport.getCurrentPosition() >= b)
        pendingJump = JumpAction::backToA;
}

void ReferencePlayer::fadeOutAndStop()
{
    pendingJump = JumpAction::stop;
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
    pendingJump = JumpAction::none;
    jumpGain = 1.0f;
    transport.setPosition (seconds);
    transport.start();
}
