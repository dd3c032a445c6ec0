#pragma once

// A JACK client that records one input port into memory, as a studio's recorder would take what the
// instrument sends. JACK's process thread writes into a buffer sized up front; the test reads it
// afterwards.

#include <atomic>
#include <string>
#include <vector>

struct _jack_client;
struct _jack_port;

class JackRecorder
{
public:
    JackRecorder (const std::string& serverName, double seconds);
    ~JackRecorder();

    JackRecorder (const JackRecorder&) = delete;
    JackRecorder& operator= (const JackRecorder&) = delete;

    bool connected() const { return client != nullptr; }

    // Waits up to the given time for the port to appear, then connects it to the recorder's input.
    bool connectFrom (const std::string& sourcePort, int timeoutMilliseconds);

    // Starts over at the beginning of the buffer.
    void restart() { written.store (0); }

    // How many samples, and which, have been recorded since the last restart.
    size_t recordedSamples() const { return written.load(); }
    std::vector<float> recording() const;

private:
    static int process (unsigned int frames, void* recorder);

    _jack_client* client = nullptr;
    _jack_port* input = nullptr;
    std::vector<float> buffer;
    std::atomic<size_t> written{0};
};
