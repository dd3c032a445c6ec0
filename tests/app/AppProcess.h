#pragma once

// The built application run as a user runs it, in a scratch home: its own HOME and XDG_CONFIG_HOME, so
// the settings file lands in the test's folder, and the test's X server. Ended by the test; killed
// (by its own process id) if it outlives the object.

#include <string>
#include <vector>
#include <sys/types.h>

class AppProcess
{
public:
    // `environment` adds variables ("NAME=value") to the scratch ones.
    AppProcess (const std::string& executable, const std::string& home, const std::string& display,
                const std::vector<std::string>& environment = {});
    ~AppProcess();

    AppProcess (const AppProcess&) = delete;
    AppProcess& operator= (const AppProcess&) = delete;

    pid_t id() const { return pid; }
    bool started() const { return pid > 0; }

    // Waits up to the given time for the program to end; true with its exit status if it did.
    bool waitForExit (int milliseconds, int& exitStatus);

private:
    pid_t pid = -1;
    bool exited = false;
    int status = 0;
};
