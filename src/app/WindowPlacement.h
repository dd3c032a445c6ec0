#pragma once

// Where the main window sits: its outer corner (title bar and frame included) kept in the settings,
// and put back at start even when the window manager places a new window by a corner of its own.
// Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

class WindowPlacement
{
public:
    // The settings keys of the window's outer top-left corner.
    static constexpr const char* frameXKey = "windowFrameX";
    static constexpr const char* frameYKey = "windowFrameY";

    // `settings` may be null (nothing is kept); both must outlive the placement.
    WindowPlacement (juce::Component& window, juce::PropertySet* settings);
    ~WindowPlacement();

    // Asks for the saved corner, when the settings hold a sound one, and watches the first seconds.
    void restore();

    // Stores the window's outer corner in the settings.
    void save();

    // The window moved: puts it back at its saved corner if the manager placed it by the other one.
    void windowMoved();

private:
    // The window manager's frame around the window, or none while it has not said (or there is none).
    juce::BorderSize<int> frameBorder() const;
    void settle();
    void scheduleCheck();

    juce::Component& window;
    juce::PropertySet* settings;

    // The saved frame corner the window was asked to take at start, until the manager has placed it.
    std::optional<juce::Point<int>> pendingFrame;
    juce::uint32 pendingFrameDeadline = 0;
    bool settling = false; // the window's own corrections do not count as the manager's moves
    int correctionsLeft = 4;
    juce::WeakReference<WindowPlacement>::Master masterReference;
    friend class juce::WeakReference<WindowPlacement>;

    JUCE_DECLARE_NON_COPYABLE (WindowPlacement)
};
