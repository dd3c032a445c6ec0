#pragma once

// A window manager on the test's X server (openbox), so the application meets title bars, frames and
// placement as on a desktop. Started for one test and stopped when the object goes.

#include <string>
#include <sys/types.h>

class WindowManager
{
public:
    explicit WindowManager (const std::string& display);
    ~WindowManager();

    WindowManager (const WindowManager&) = delete;
    WindowManager& operator= (const WindowManager&) = delete;

    // True once the manager has announced itself on the server (within 10 s of starting).
    bool running() const { return ready; }

private:
    pid_t pid = -1;
    bool ready = false;
};
