// The editor's tests need the framework's message manager (and, for the held-slider case, a window on
// a display).

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
// A bare X server (the headless test run) has no window manager, so the window-manager atoms that the
// framework looks up when it connects do not exist there, and its first window fails. Create the
// missing ones before the framework connects; a desktop with a window manager has them all already.
void createMissingWindowManagerAtoms()
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        return;

    for (const char* atom :
         {"WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_STATE", "WM_CHANGE_STATE",
          "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_FRAME_EXTENTS"})
    {
        juce::ChildProcess query;
        if (!query.start (juce::StringArray{"xprop", "-root", atom}))
            return;
        if (query.readAllProcessOutput().contains ("no such atom"))
        {
            juce::ChildProcess create;
            if (create.start (juce::StringArray{"xprop", "-root", "-f", atom, "8s", "-set", atom, ""}))
                create.waitForProcessToFinish (5000);
        }
    }
}
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    createMissingWindowManagerAtoms();
    juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}
