/*
 * Starts Xvfb in a child process and learns its display number through a pipe. If no number
 * arrives in time, the name stays empty but the pid is kept. The destructor then still stops and
 * reaps the child.
 */
#include "XvfbServer.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

XvfbServer::XvfbServer (std::chrono::seconds startTimeout)
{
    int fds[2];
    if (pipe (fds) != 0)
        return;

    // Xvfb picks a free display itself and writes its number to this pipe once it is ready.
    const auto fdText = std::to_string (fds[1]);
    std::vector<std::string> args{"Xvfb", "-displayfd", fdText, "-noreset",    "-nolisten",
                                  "tcp",  "-screen",    "0",    "1920x1200x24"};
    // These pointers refer into args, which must stay unchanged until execvp.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    pid = fork();
    if (pid == 0)
    {
        // The server goes with the test program, also when that one crashes.
        prctl (PR_SET_PDEATHSIG, SIGTERM);
        close (fds[0]);
        const int devNull = open ("/dev/null", O_RDWR);
        dup2 (devNull, 1);
        dup2 (devNull, 2);
        execvp ("Xvfb", argv.data());
        _exit (127);
    }
    // With the parent's copy closed, read returns 0 if the server exits early, ending the wait.
    close (fds[1]);

    if (pid < 0)
    {
        pid = -1;
        close (fds[0]);
        return;
    }

    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + startTimeout;
    while (std::chrono::steady_clock::now() < deadline && text.find ('\n') == std::string::npos)
    {
        pollfd p{fds[0], POLLIN, 0};
        // Waits in 200 ms slices so the deadline is checked again even when nothing arrives.
        if (poll (&p, 1, 200) <= 0)
            continue;
        char buffer[32];
        const auto n = read (fds[0], buffer, sizeof (buffer));
        if (n <= 0)
            break;
        text.append (buffer, (size_t) n);
    }
    close (fds[0]);

    // "99\n" gives end = 2 and the name ":99"; a lone newline is refused.
    if (const auto end = text.find ('\n'); end != std::string::npos && end > 0)
    {
        // Built by appending: GCC 12 mistakes ":" + string for an overlapping copy.
        displayName.push_back (':');
        for (size_t i = 0; i < end; ++i)
            displayName.push_back (text[i]);
    }
}

XvfbServer::~XvfbServer()
{
    // kill with -1 would signal every process this user may signal.
    if (pid <= 0)
        return;

    kill (pid, SIGTERM);
    // Allows 50 × 100 ms, about 5 s, before SIGKILL.
    for (int i = 0; i < 50; ++i)
    {
        if (waitpid (pid, nullptr, WNOHANG) == pid)
            return;
        usleep (100 * 1000);
    }
    kill (pid, SIGKILL);
    waitpid (pid, nullptr, 0);
}
