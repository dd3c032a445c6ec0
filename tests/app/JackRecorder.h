#pragma once

// A JACK client that records one input port into memory, as a studio's recorder would take what the
// instrument sends. JACK's process thread writes into a buffer sized up front; the test reads it
// afterwards.

#include "MemoryRecording.h"

#include <string>

struct _jack_client;
struct _jack_port;

class JackRecorder : public MemoryRecording
{
public:
    JackRecorder (const std::string& serverName, double seconds);
    ~JackRecorder();

    JackRecorder (const JackRecorder&) = delete;
    JackRecorder& operator= (const JackRecorder&) = delete;

    bool connected() const { return client != nullptr; }

    // Waits up to the given time for the port to appear, then connects it to the recorder's input.
    bool connectFrom (const std::string& sourcePort, int timeoutMilliseconds);

private:
    static int process (unsigned int frames, void* recorder);

    _jack_client* client = nullptr;
    _jack_port* input = nullptr;
};
