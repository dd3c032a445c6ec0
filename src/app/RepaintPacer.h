#pragma once

// Keeps the application's windows from waking it while nothing on them changes. On Linux the
// framework paints a window's pending repaints on a timer at the display's refresh rate (100 Hz where
// the display gives none) that runs for the window's whole life. The pacer slows those timers to a few
// ticks a second and paints the pending repaints itself, at the display's rate, while any window asks
// for one, a menu or dialog is open, and for half a second after; then it stops. Elsewhere it does
// nothing. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

class RepaintPacer : private juce::Timer
{
public:
    // Make it before the first window: a window's display timer takes its rate when the window is made.
    RepaintPacer();
    ~RepaintPacer() override;

    // Top-level windows whose repaints the pacer delivers; new ones (menus, dialogs) are found while it
    // delivers, since whatever opens them repaints the window it was opened from.
    void watchWindows();

    // Whether the pacer is painting pending repaints at the display's rate now.
    bool isDelivering() const { return isTimerRunning(); }

    // The framework's display timers' rate at rest: the longest a repaint the pacer cannot see (an
    // uncovered part of a window) waits.
    static constexpr int restingDisplayHz = 10;

private:
    class RepaintWatch;

    void repaintRequested();
    void timerCallback() override;
    static void slowDisplayTimers();

    // What the framework's display timer runs at where the display gives no rate.
    static constexpr int fallbackDisplayHz = 100;

    int deliveryHz = fallbackDisplayHz;
    int quietTicks = 0;
    bool requested = false;
    bool active = false;

    JUCE_DECLARE_NON_COPYABLE (RepaintPacer)
};
