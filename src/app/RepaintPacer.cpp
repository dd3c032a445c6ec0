#include "app/RepaintPacer.h"

namespace
{
// Delivering stops this long after the last repaint asked for, so a chain of repaints (a release
// drawn after a press, a paint held back while the previous one reaches the screen) is finished.
constexpr double deliverySeconds = 0.5;

RepaintPacer* currentPacer = nullptr; // message thread only
} // namespace

// Hears every repaint of one top-level window: the framework hands a window's repaint areas to the
// window's cached image before passing them on to the screen. This one keeps no image: a top-level
// window paints itself whole from its peer, and the cached image's paint is only for a window drawn
// inside another.
class RepaintPacer::RepaintWatch : public juce::CachedComponentImage
{
public:
    explicit RepaintWatch (juce::Component& windowToWatch) : window (windowToWatch) {}

    void paint (juce::Graphics& g) override { window.paintEntireComponent (g, false); }
    bool invalidateAll() override { return tell(); }
    bool invalidate (const juce::Rectangle<int>&) override { return tell(); }
    void releaseResources() override {}

private:
    static bool tell()
    {
        if (currentPacer != nullptr)
            currentPacer->repaintRequested();
        return true; // the repaint still goes to the window as before
    }

    juce::Component& window;
};

RepaintPacer::RepaintPacer()
{
#if JUCE_LINUX || JUCE_BSD
    jassert (currentPacer == nullptr);
    currentPacer = this;
    active = true;

    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
        if (display.isMain)
            if (const int displayHz = juce::roundToInt (display.verticalFrequencyHz.value_or (0.0));
                displayHz > 0)
                deliveryHz = displayHz;
    slowDisplayTimers();
#endif
}

void RepaintPacer::slowDisplayTimers()
{
    // The displays the framework found are its own copy, which it reads when a window is made, moved or
    // resized. A change of screens replaces them with fresh ones, which the next delivery slows again;
    // until then a window runs at the display's rate, as it would without the pacer.
#if JUCE_LINUX || JUCE_BSD
    auto& displays = const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays());
    for (auto& display : displays.displays)
        display.verticalFrequencyHz = restingDisplayHz;
#endif
}

RepaintPacer::~RepaintPacer()
{
    stopTimer();
    if (currentPacer == this)
        currentPacer = nullptr;
}

void RepaintPacer::watchWindows()
{
    if (!active)
        return;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = desktop.getComponent (i);
            window != nullptr && window->getCachedComponentImage() == nullptr)
            window->setCachedComponentImage (new RepaintWatch (*window));
}

void RepaintPacer::repaintRequested()
{
    requested = true;
    if (!isTimerRunning())
        startTimerHz (deliveryHz);
}

void RepaintPacer::timerCallback()
{
    slowDisplayTimers();
    for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
        if (auto* peer = juce::ComponentPeer::getPeer (i))
            peer->performAnyPendingRepaintsNow();

    watchWindows();

    // A menu or a dialog follows the mouse in windows of its own; keep delivering while one is open.
    const bool modal = juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0;
    if (requested || modal)
    {
        requested = false;
        quietTicks = 0;
    }
    else if (++quietTicks >= juce::roundToInt (deliverySeconds * deliveryHz))
    {
        stopTimer();
    }
}
