/*
 * Runs a JACK client whose process callback appends each block of its input port to the inherited
 * buffer; a null client marks a failed setup.
 */
#include "JackRecorder.h"

#include <jack/jack.h>

#include <chrono>
#include <thread>

JackRecorder::JackRecorder (const std::string& serverName, double seconds)
{
    jack_status_t status{};
    client = jack_client_open ("tolvo-test-recorder", (jack_options_t) (JackNoStartServer | JackServerName),
                               &status, serverName.c_str());
    if (client == nullptr)
        return;
    // Sized before activation, because the callback may run from then on and append drops what
    // does not fit: 20 s at 48000 Hz holds 960000 samples.
    allocate ((size_t) (seconds * jack_get_sample_rate (client)));
    input = jack_port_register (client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback (client, process, this);
    if (input == nullptr || jack_activate (client) != 0)
    {
        jack_client_close (client);
        client = nullptr;
    }
}

JackRecorder::~JackRecorder()
{
    if (client != nullptr)
    {
        // Stops the callback while the buffer it writes to still exists.
        jack_deactivate (client);
        jack_client_close (client);
    }
}

int JackRecorder::process (unsigned int frames, void* recorder)
{
    auto& self = *static_cast<JackRecorder*> (recorder);
    const auto* samples = static_cast<const float*> (jack_port_get_buffer (self.input, frames));
    self.append (samples, frames);
    return 0;
}

bool JackRecorder::connectFrom (const std::string& sourcePort, int timeoutMilliseconds)
{
    if (client == nullptr)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMilliseconds);
    while (std::chrono::steady_clock::now() < deadline)
    {
        // Once the port exists, the connection is tried a single time and its failure returned
        // without further waiting.
        if (jack_port_by_name (client, sourcePort.c_str()) != nullptr)
            return jack_connect (client, sourcePort.c_str(), jack_port_name (input)) == 0;
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
    return false;
}
