#pragma once

// A private X server for the application's tests: Xvfb on a free display number, started with
// -noreset so atoms interned before the application starts stay on the server. Owned by one test
// process; stopped when the object goes.

#include <chrono>
#include <string>
#include <sys/types.h>

class XvfbServer
{
public:
    // Waits up to `startTimeout` for the server to take clients (longer on an emulated machine).
    explicit XvfbServer (std::chrono::seconds startTimeout = std::chrono::seconds (15));
    ~XvfbServer();

    XvfbServer (const XvfbServer&) = delete;
    XvfbServer& operator= (const XvfbServer&) = delete;

    // ":N" once the server accepts clients, empty if it could not be started in time.
    const std::string& display() const { return displayName; }

private:
    pid_t pid = -1;
    std::string displayName;
};
