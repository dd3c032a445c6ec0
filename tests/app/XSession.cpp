/*
 * Drives and inspects windows on an X server from a test, over two routes. Window queries, plain
 * moves, focus and pixel reads go through the Xlib connection opened in the constructor, while
 * simulated mouse and keyboard input runs xdotool as a child process on the same display name. A
 * test usually starts with waitForWindow, whose id the other window methods take. The Xlib methods
 * need a connection that opened, and tolerateProtocolErrors has to come before any call that may
 * meet a vanished window.
 */
#include "XSession.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

XSession::XSession (const std::string& name) : displayName (name), display (XOpenDisplay (name.c_str())) {}

XSession::~XSession()
{
    // XOpenDisplay gives null when the server can't be reached, and XCloseDisplay must not be
    // called on that.
    if (display != nullptr)
        XCloseDisplay (display);
}

// Xlib's default handler ends the process on a protocol error, such as a query on a window that
// has just been destroyed. With this one the failing call returns its failure status and the test
// goes on. The handler belongs to the whole process, not to this connection.
void XSession::tolerateProtocolErrors()
{
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
}

// Passing False creates the atoms if the server lacks them, so a client that later looks them up
// with only-if-exists finds them.
void XSession::internCloseProtocolAtoms()
{
    XInternAtom (display, "WM_PROTOCOLS", False);
    XInternAtom (display, "WM_DELETE_WINDOW", False);
    XSync (display, False);
}

// Tries the UTF-8 _NET_WM_NAME first and falls back to the older WM_NAME when that is missing or
// empty. The length of 1024 counts 32-bit units, so at most 4096 bytes are read.
std::string XSession::title (unsigned long window)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom netName = XInternAtom (display, "_NET_WM_NAME", False);
    std::string result;
    for (const Atom property : {netName, (Atom) XA_WM_NAME})
    {
        if (XGetWindowProperty (display, window, property, 0, 1024, False, AnyPropertyType, &type, &format,
                                &count, &after, &data) == Success &&
            data != nullptr)
        {
            result.assign (reinterpret_cast<const char*> (data), count);
            XFree (data);
            // Cleared so that the second round can't take the freed buffer for a new result.
            data = nullptr;
            if (!result.empty())
                break;
        }
    }
    return result;
}

std::vector<unsigned long> XSession::cardinals (unsigned long window, const char* property)
{
    return cardinals (window, property, XA_CARDINAL);
}

std::vector<unsigned long> XSession::cardinals (unsigned long window, const char* property, unsigned long type)
{
    std::vector<unsigned long> values;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // True means look up only: a name the server has never interned can't be a property of any
    // window, so the answer is empty. A property of a type other than the one asked for also comes
    // back with no items.
    const Atom atom = XInternAtom (display, property, True);
    if (atom == None)
        return values;
    Atom actualType = None;
    if (XGetWindowProperty (display, window, atom, 0, 1 << 20, False, (Atom) type, &actualType, &format, &count,
                            &after, &data) == Success &&
        data != nullptr)
    {
        // Xlib hands 32-bit properties over as longs.
        const auto* longs = reinterpret_cast<const unsigned long*> (data);
        if (format == 32)
            values.assign (longs, longs + count);
        XFree (data);
    }
    return values;
}

// Polls until a window has both the exact title and the process id, and returns 0 on timeout. The
// deadline is checked only between rounds, so a timeout of 0 returns without looking.
unsigned long XSession::waitForWindow (const std::string& wanted, pid_t pid, int timeoutMilliseconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMilliseconds);
    while (std::chrono::steady_clock::now() < deadline)
    {
        // Under a window manager the application's window sits inside a frame; the manager lists it.
        for (const auto client : cardinals (DefaultRootWindow (display), "_NET_CLIENT_LIST", XA_WINDOW))
        {
            // The size check also guards owner[0], as a window without _NET_WM_PID gives an empty
            // list.
            const auto owner = cardinals (client, "_NET_WM_PID");
            if (title (client) == wanted && owner.size() == 1 && (pid_t) owner[0] == pid)
                return client;
        }

        // Without a window manager there is no client list, and application windows are direct
        // children of the root. Here they must also be viewable.
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) != 0)
        {
            for (unsigned int i = 0; i < count; ++i)
            {
                XWindowAttributes attributes;
                if (XGetWindowAttributes (display, children[i], &attributes) == 0 ||
                    attributes.map_state != IsViewable)
                    continue;
                const auto owner = cardinals (children[i], "_NET_WM_PID");
                if (title (children[i]) == wanted && owner.size() == 1 && (pid_t) owner[0] == pid)
                {
                    const auto found = children[i];
                    XFree (children);
                    return found;
                }
            }
            if (children != nullptr)
                XFree (children);
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    return 0;
}

// Menus and tooltips typically set override_redirect, which keeps the window manager from framing
// them, so they stay direct children of the root.
std::vector<unsigned long> XSession::popupWindows()
{
    std::vector<unsigned long> found;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) == 0)
        return found;
    for (unsigned int i = 0; i < count; ++i)
    {
        XWindowAttributes attributes;
        if (XGetWindowAttributes (display, children[i], &attributes) != 0 &&
            attributes.map_state == IsViewable && attributes.override_redirect)
            found.push_back (children[i]);
    }
    if (children != nullptr)
        XFree (children);
    return found;
}

XSession::Geometry XSession::geometry (unsigned long window)
{
    XWindowAttributes attributes;
    Geometry g;
    if (XGetWindowAttributes (display, window, &attributes) == 0)
        return g;
    // The attributes hold a position relative to the parent, which may be a frame. Translating the
    // window's own origin gives root coordinates: at (4, 24) inside a borderless frame at (100,
    // 50) it yields (104, 74).
    Window child = 0;
    XTranslateCoordinates (display, window, DefaultRootWindow (display), 0, 0, &g.x, &g.y, &child);
    g.width = attributes.width;
    g.height = attributes.height;
    return g;
}

bool XSession::supportsCloseProtocol (unsigned long window)
{
    Atom* protocols = nullptr;
    int count = 0;
    bool found = false;
    const Atom deleteWindow = XInternAtom (display, "WM_DELETE_WINDOW", False);
    if (XGetWMProtocols (display, window, &protocols, &count) != 0)
    {
        for (int i = 0; i < count; ++i)
            found = found || protocols[i] == deleteWindow;
        XFree (protocols);
    }
    return found;
}

// Asks the application to close, as a title bar button does, instead of destroying the window.
// XSync waits for the server to take the event, not for the application to act on it.
void XSession::requestClose (unsigned long window)
{
    XEvent event;
    std::memset (&event, 0, sizeof (event));
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers to the client that created the window.
    XSendEvent (display, window, False, NoEventMask, &event);
    XSync (display, False);
}

void XSession::move (unsigned long window, int x, int y)
{
    XMoveWindow (display, window, x, y);
    XSync (display, False);
}

void XSession::resize (unsigned long window, int width, int height)
{
    XResizeWindow (display, window, (unsigned int) width, (unsigned int) height);
    XSync (display, False);
}

void XSession::focus (unsigned long window)
{
    XSetInputFocus (display, window, RevertToParent, CurrentTime);
    XSync (display, False);
}

bool XSession::moveFrame (unsigned long window, int x, int y)
{
    const auto command = "DISPLAY=" + displayName + " timeout 10 xdotool windowmove " + std::to_string (window) +
                         " " + std::to_string (x) + " " + std::to_string (y);
    return std::system (command.c_str()) == 0;
}

// Press, wait and release are one xdotool run. Keep seconds well under 20, or timeout ends the run
// before the button is released.
bool XSession::holdClick (int x, int y, double seconds)
{
    const auto command = "DISPLAY=" + displayName + " timeout 20 xdotool mousemove " + std::to_string (x) + " " +
                         std::to_string (y) + " mousedown 1 sleep " + std::to_string (seconds) + " mouseup 1";
    return std::system (command.c_str()) == 0;
}

// Activates the window and waits for that before typing, which needs a window manager. Spaces in
// keys separate strokes: "ctrl+a Delete" is two.
bool XSession::pressKeys (unsigned long window, const std::string& keys)
{
    const auto command = "DISPLAY=" + displayName + " timeout 10 xdotool windowactivate --sync " +
                         std::to_string (window) + " key --clearmodifiers " + keys;
    return std::system (command.c_str()) == 0;
}

bool XSession::click (int x, int y)
{
    const auto command = "DISPLAY=" + displayName + " timeout 10 xdotool mousemove " + std::to_string (x) +
                         " " + std::to_string (y) + " click 1";
    return std::system (command.c_str()) == 0;
}

// Returns 0xRRGGBB on the usual 24-bit visuals; the mask drops higher bits, so 0xff336699 becomes
// 0x336699. A failed read gives 0, the same as black.
unsigned long XSession::screenColour (int x, int y)
{
    XImage* image = XGetImage (display, DefaultRootWindow (display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr)
        return 0;
    const auto pixel = XGetPixel (image, 0, 0);
    XDestroyImage (image);
    return pixel & 0xffffff;
}

// Colours come row by row, so (x, y) within the area is at y * width + x: with width 10, (3, 2) is
// entry 23. The result is empty if the read fails, as for an area reaching off the screen.
std::vector<unsigned long> XSession::screenArea (const Geometry& area)
{
    std::vector<unsigned long> colours;
    XImage* image = XGetImage (display, DefaultRootWindow (display), area.x, area.y, (unsigned int) area.width,
                               (unsigned int) area.height, AllPlanes, ZPixmap);
    if (image == nullptr)
        return colours;
    colours.reserve ((size_t) (area.width * area.height));
    for (int y = 0; y < area.height; ++y)
        for (int x = 0; x < area.width; ++x)
            colours.push_back (XGetPixel (image, x, y) & 0xffffff);
    XDestroyImage (image);
    return colours;
}

// Unlike pressKeys this activates nothing, so the keys go to whatever has the focus and an open
// popup isn't disturbed by a change of window.
bool XSession::typeKeysToFocus (const std::string& keys)
{
    const auto command = "DISPLAY=" + displayName + " timeout 10 xdotool key --clearmodifiers " + keys;
    return std::system (command.c_str()) == 0;
}
