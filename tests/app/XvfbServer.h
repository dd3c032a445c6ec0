#pragma once

// A private X server for the application's tests: Xvfb on a free display number, started with
// -noreset so atoms interned before the application starts stay on the server. Owned by one test
// process; stopped when the object goes.

#include <string>
#include <sys/types.h>

class XvfbServer
{
public:
    XvfbServer();
    ~XvfbServer();

    XvfbServer (const XvfbServer&) = delete;
    XvfbServer& operator= (const XvfbServer&) = delete;

    // ":N" once the server accepts clients, empty if it could not be started within 15 s.
    const std::string& display() const { return displayName; }

private:
    pid_t pid = -1;
    std::string displayName;
};
