#pragma once

// A JACK server of the test's own: jackd with the dummy back end (no sound card), under a name no other
// test uses, at 48 kHz. Started for one test and stopped when the object goes.

#include <chrono>
#include <string>
#include <sys/types.h>

class JackServer
{
public:
    // Waits up to `startTimeout` for a client to connect (longer on an emulated machine).
    explicit JackServer (std::chrono::seconds startTimeout = std::chrono::seconds (10));
    ~JackServer();

    JackServer (const JackServer&) = delete;
    JackServer& operator= (const JackServer&) = delete;

    // True once a client could connect in time.
    bool running() const { return ready; }

    // The server's name, for JACK_DEFAULT_SERVER and for clients.
    const std::string& name() const { return serverName; }

    static constexpr int sampleRate = 48000;

private:
    pid_t pid = -1;
    bool ready = false;
    std::string serverName;
};
