/*
 * Starts a program in a child process with an environment built from scratch, and follows it until
 * it has been reaped. The constructor prepares the strings and pointer arrays, then forks;
 * waitForExit polls for the end and stores the status; the destructor kills and reaps a child
 * whose end was not yet seen. Once exited is set, the process id is no longer signalled or waited
 * for, since the system may reuse it.
 */
#include "AppProcess.h"

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

AppProcess::AppProcess (const std::string& executable, const std::string& home, const std::string& display,
                        const std::vector<std::string>& environment)
{
    std::vector<std::string> env{"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config", "DISPLAY=" + display};
    env.insert (env.end(), environment.begin(), environment.end());
    if (const char* path = std::getenv ("PATH"))
        env.push_back (std::string ("PATH=") + path);
    std::vector<char*> envp;
    // These pointers lead into env's own strings, so env must be complete by now: a later
    // push_back could move them.
    for (auto& e : env)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    std::string program = executable;
    std::vector<char*> argv{program.data(), nullptr};

    // The audio back ends talk on the console when there is no sound card; keep it in the home.
    const auto log = home + "/output.log";
    pid = fork();
    if (pid == 0)
    {
        // The application goes with the test program, also when that one crashes.
        prctl (PR_SET_PDEATHSIG, SIGKILL);
        const int input = open ("/dev/null", O_RDONLY);
        const int output = open (log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2 (input, 0);
        dup2 (output, 1);
        dup2 (output, 2);
        execve (program.c_str(), argv.data(), envp.data());
        // Reached only if execve fails; _exit skips the exit handlers and stream buffers inherited
        // from the test program.
        _exit (127);
    }
}

AppProcess::~AppProcess()
{
    if (pid > 0 && !exited)
    {
        kill (pid, SIGKILL);
        waitpid (pid, nullptr, 0);
    }
}

bool AppProcess::waitForExit (int milliseconds, int& exitStatus)
{
    if (pid <= 0)
        return false;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
    while (!exited)
    {
        int raw = 0;
        if (waitpid (pid, &raw, WNOHANG) == pid)
        {
            exited = true;
            // Death by signal is reported as shells do: SIGKILL (9) gives 137.
            status = WIFEXITED (raw) ? WEXITSTATUS (raw) : 128 + WTERMSIG (raw);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    exitStatus = status;
    return true;
}
