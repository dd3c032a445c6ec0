/*
 * Runs openbox as a child process on the given X display for as long as the object lives. The
 * constructor forks, then polls the root window over a short-lived connection of its own until a
 * manager shows up or ten seconds pass. The destructor uses the stored pid to end the child and
 * reap it.
 */
#include "WindowManager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace
{
// A manager that has taken the screen sets _NET_SUPPORTING_WM_CHECK on the root window.
bool managerAnnounced (Display* display)
{
    const Atom check = XInternAtom (display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // A missing property also returns Success, with a count of 0, so the count decides.
    const bool found = XGetWindowProperty (display, DefaultRootWindow (display), check, 0, 1, False, XA_WINDOW,
                                           &type, &format, &count, &after, &data) == Success &&
                       count == 1;
    if (data != nullptr)
        XFree (data);
    return found;
}
} // namespace

WindowManager::WindowManager (const std::string& display)
{
    pid = fork();
    if (pid == 0)
    {
        // This setting survives the exec, so openbox is told to stop even if the test dies without
        // running the destructor.
        prctl (PR_SET_PDEATHSIG, SIGTERM);
        setenv ("DISPLAY", display.c_str(), 1);
        const int devNull = open ("/dev/null", O_RDWR);
        dup2 (devNull, 0);
        dup2 (devNull, 1);
        dup2 (devNull, 2);
        execlp ("openbox", "openbox", "--sm-disable", (char*) nullptr);
        // Reached only when the exec failed. _exit skips the exit handlers and unflushed stdio
        // buffers that the fork copied from the test.
        _exit (127);
    }
    if (pid < 0)
        return;

    Display* connection = XOpenDisplay (display.c_str());
    if (connection == nullptr)
        return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (!ready && std::chrono::steady_clock::now() < deadline)
    {
        ready = managerAnnounced (connection);
        if (!ready)
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    XCloseDisplay (connection);
}

WindowManager::~WindowManager()
{
    if (pid <= 0)
        return;
    kill (pid, SIGTERM);
    waitpid (pid, nullptr, 0);
}
