#pragma once

// Opens a file or a folder in the desktop's own program for it (the browser for a report, the file
// manager for a folder) and says whether one started. On Linux it runs xdg-open as a child of its
// own, without a shell, and waits for every child it started, so none is left behind as a zombie;
// elsewhere the system opens it. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

class DocumentOpener : private juce::Timer
{
public:
    // Told once: true when a program took the file (or is still starting after a few seconds), false
    // when none could.
    using Opened = std::function<void (bool opened)>;

    DocumentOpener() = default;
    ~DocumentOpener() override;

    void open (const juce::File& target, Opened opened);

    // Children started and not yet waited for.
    int childrenRunning() const { return (int) children.size(); }

    // How long a child may run before the file counts as opened: a browser started in the
    // foreground keeps its opener running.
    static constexpr int answerWithinMs = 3000;

private:
    void timerCallback() override;

    struct Child
    {
        std::unique_ptr<juce::ChildProcess> process;
        Opened opened; // emptied once told
        juce::uint32 startedMs = 0;
    };
    std::vector<Child> children;

    JUCE_DECLARE_NON_COPYABLE (DocumentOpener)
};
