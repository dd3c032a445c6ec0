#pragma once

// An ALSA capture stream recorded into memory on a thread of its own, as a studio's recorder takes what
// the instrument plays into a sound card: here the capture side of the loopback card, which hears what
// is played into its other side. The buffer is sized up front; the test reads it afterwards.

#include "MemoryRecording.h"

#include <atomic>
#include <string>
#include <thread>

struct _snd_pcm;

class AlsaRecorder : public MemoryRecording
{
public:
    // Opens the device for stereo capture at the rate (a "plughw:" device converts from whatever format
    // the player chose) and records its left channel for at most the given time.
    AlsaRecorder (const std::string& device, unsigned int rate, double seconds);
    ~AlsaRecorder();

    AlsaRecorder (const AlsaRecorder&) = delete;
    AlsaRecorder& operator= (const AlsaRecorder&) = delete;

    // Empty when recording, else why the device could not be opened.
    const std::string& error() const { return openError; }

private:
    void record();

    _snd_pcm* pcm = nullptr;
    std::string openError;
    std::atomic<bool> stopping{false};
    std::thread reader;
};
