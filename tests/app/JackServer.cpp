/*
 * Forks a child that becomes jackd, then probes it with short-lived clients until one connects or
 * time runs out; the destructor ends and reaps the child either way.
 */
#include "JackServer.h"

#include <jack/jack.h>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

JackServer::JackServer (std::chrono::seconds startTimeout)
    : serverName ("tolvo-test-" + std::to_string (getpid()))
{
    const auto rate = std::to_string (sampleRate);
    pid = fork();
    if (pid == 0)
    {
        // Survives the exec, so jackd still gets SIGTERM if the test dies without running the
        // destructor.
        prctl (PR_SET_PDEATHSIG, SIGTERM);
        const int devNull = open ("/dev/null", O_RDWR);
        dup2 (devNull, 0);
        dup2 (devNull, 1);
        dup2 (devNull, 2);
        execlp ("jackd", "jackd", "--no-realtime", "--name", serverName.c_str(), "-d", "dummy", "-r",
                rate.c_str(), "-p", "256", (char*) nullptr);
        // Reached only when execlp fails; the parent then waits out its timeout with ready still
        // false.
        _exit (127);
    }
    if (pid < 0)
        return;

    const auto deadline = std::chrono::steady_clock::now() + startTimeout;
    while (!ready && std::chrono::steady_clock::now() < deadline)
    {
        jack_status_t status{};
        if (auto* client =
                jack_client_open ("tolvo-test-probe", (jack_options_t) (JackNoStartServer | JackServerName),
                                  &status, serverName.c_str()))
        {
            jack_client_close (client);
            ready = true;
        }
        else
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        }
    }
}

JackServer::~JackServer()
{
    // After a failed fork pid is -1, which kill would take as every process it may signal.
    if (pid <= 0)
        return;
    kill (pid, SIGTERM);
    waitpid (pid, nullptr, 0);
}
