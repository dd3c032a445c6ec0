#pragma once

// The test's own connection to the X server: finds the application's windows the way a window manager
// would (by title and process id), reads their geometry and properties, and asks them to close
// through the standard window-close protocol.

#include <string>
#include <sys/types.h>
#include <vector>

struct _XDisplay;

class XSession
{
public:
    explicit XSession (const std::string& display);
    ~XSession();

    XSession (const XSession&) = delete;
    XSession& operator= (const XSession&) = delete;

    // Makes X protocol errors harmless for the whole process, as the framework's own handler does in an
    // application: with no window manager some atoms the framework asks about do not exist.
    static void tolerateProtocolErrors();

    bool connected() const { return display != nullptr; }

    // Puts WM_PROTOCOLS and WM_DELETE_WINDOW on the server. With no window manager the framework only
    // offers the close protocol when these atoms already exist, so this comes before the app starts.
    void internCloseProtocolAtoms();

    struct Geometry
    {
        int x = 0, y = 0, width = 0, height = 0;
    };

    // The mapped top-level window with this title owned by the process, or 0 after the timeout.
    unsigned long waitForWindow (const std::string& title, pid_t pid, int timeoutMilliseconds);

    // Mapped top-level windows with the override-redirect flag (pop-up menus), in stacking order.
    std::vector<unsigned long> popupWindows();

    Geometry geometry (unsigned long window);
    std::string title (unsigned long window);
    std::vector<unsigned long> cardinals (unsigned long window, const char* property);
    // The 32-bit values of a property of the given type (XA_CARDINAL, XA_WINDOW...).
    std::vector<unsigned long> cardinals (unsigned long window, const char* property, unsigned long type);
    bool supportsCloseProtocol (unsigned long window);

    // Sends WM_DELETE_WINDOW, as a window manager's close button does.
    void requestClose (unsigned long window);

    // Gives the window the keyboard focus, which makes it the active window.
    void focus (unsigned long window);

    // Moves the pointer there and clicks the left button, through xdotool.
    bool click (int x, int y);

    // Moves the window (no window manager is there to refuse).
    void move (unsigned long window, int x, int y);

    // Resizes the window, as a drag of its corner does (no window manager is there to refuse).
    void resize (unsigned long window, int width, int height);

    // Asks the window manager to move the window's frame, as a drag of its title bar does, through xdotool.
    bool moveFrame (unsigned long window, int x, int y);

    // Presses the left button there, holds it for the given time and lets go, through xdotool.
    bool holdClick (int x, int y, double seconds);

    // Activates the window and types the keys ("ctrl+q") into it, through xdotool.
    bool pressKeys (unsigned long window, const std::string& keys);

    // The colour on the screen at a point, as 0xRRGGBB read back from the server.
    unsigned long screenColour (int x, int y);

    // The colours of a rectangle of the screen, row by row, as 0xRRGGBB; empty if it cannot be read.
    std::vector<unsigned long> screenArea (const Geometry& area);

    // Types keys ("Escape") to whatever window has the keyboard focus now, through xdotool.
    bool typeKeysToFocus (const std::string& keys);

private:
    std::string displayName;
    _XDisplay* display = nullptr;
};
