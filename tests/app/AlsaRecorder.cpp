#include "AlsaRecorder.h"

#include <alsa/asoundlib.h>

#include <vector>

AlsaRecorder::AlsaRecorder (const std::string& device, unsigned int rate, double seconds)
{
    if (const int error = snd_pcm_open (&pcm, device.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
        error < 0)
    {
        openError = "cannot open " + device + ": " + snd_strerror (error);
        pcm = nullptr;
        return;
    }
    // A tenth of a second of latency: reads come in small pieces, and a slow machine has room to spare.
    if (const int error = snd_pcm_set_params (pcm, SND_PCM_FORMAT_FLOAT_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2,
                                              rate, 0, 100000);
        error < 0)
    {
        openError = "cannot set up " + device + ": " + snd_strerror (error);
        snd_pcm_close (pcm);
        pcm = nullptr;
        return;
    }
    allocate ((size_t) (seconds * rate));
    // A stream that is never blocked on does not start by itself.
    snd_pcm_start (pcm);
    reader = std::thread ([this] { record(); });
}

AlsaRecorder::~AlsaRecorder()
{
    stopping.store (true);
    if (reader.joinable())
        reader.join();
    if (pcm != nullptr)
        snd_pcm_close (pcm);
}

void AlsaRecorder::record()
{
    std::vector<float> frames (2 * 256);
    // Waits of a tenth of a second at most, so the recorder stops promptly even if the device stalls.
    while (!stopping.load())
    {
        snd_pcm_wait (pcm, 100);
        auto count = snd_pcm_readi (pcm, frames.data(), 256);
        if (count == -EAGAIN)
            continue;
        if (count < 0)
        {
            // An overrun on a busy machine: pick up again, as a recorder would.
            snd_pcm_recover (pcm, (int) count, 1);
            snd_pcm_start (pcm);
            continue;
        }
        append (frames.data(), (size_t) count, 2);
    }
}
