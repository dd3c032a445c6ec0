#include "app/WindowPlacement.h"

#include <charconv>
#include <string>

namespace
{
// How long after start a move is taken for the window manager's placement rather than the player's.
constexpr juce::uint32 placementSettlingMs = 3000;
constexpr int placementRetryMs = 100;

// Far beyond any desktop: a coordinate past this is damage, not a place.
constexpr int farthestCoordinate = 1000000;

// A whole number as the settings file holds it, read by the C++ library since the file comes from
// outside; anything else gives nothing.
std::optional<int> parseCoordinate (const juce::String& text)
{
    const std::string utf8 = text.toStdString();
    const char* last = utf8.data() + utf8.size();
    int value = 0;
    const auto [end, error] = std::from_chars (utf8.data(), last, value);
    if (error != std::errc() || end != last || std::abs (value) > farthestCoordinate)
        return std::nullopt;
    return value;
}
} // namespace

WindowPlacement::WindowPlacement (juce::Component& windowToPlace, juce::PropertySet* settingsToUse)
    : window (windowToPlace), settings (settingsToUse)
{
}

WindowPlacement::~WindowPlacement()
{
    masterReference.clear();
}

juce::BorderSize<int> WindowPlacement::frameBorder() const
{
    if (auto* peer = window.getPeer())
        if (const auto border = peer->getFrameSizeIfPresent())
            return *border;
    return {};
}

// The window's own position is that of the area inside the title bar, but a window manager places a
// new window by its frame: restoring the inner position as the outer one moved the window down by the
// title bar's height on a restart. The outer corner is kept instead, and a new window, not yet framed,
// is asked for exactly that corner.
void WindowPlacement::save()
{
    if (settings == nullptr)
        return;
    const auto border = frameBorder();
    settings->setValue (frameXKey, window.getX() - border.getLeft());
    settings->setValue (frameYKey, window.getY() - border.getTop());
}

void WindowPlacement::restore()
{
    if (settings == nullptr)
        return;
    const auto x = parseCoordinate (settings->getValue (frameXKey));
    const auto y = parseCoordinate (settings->getValue (frameYKey));
    if (!x.has_value() || !y.has_value())
        return; // no saved corner, or a damaged one: the framework's placement stands

    // Kept on a display, so a screen unplugged since does not leave the window out of reach.
    const auto border = frameBorder();
    auto frame = juce::Rectangle<int> (*x, *y, window.getWidth(), window.getHeight())
                     .withTrimmedRight (-border.getLeftAndRight());
    frame = frame.withTrimmedBottom (-border.getTopAndBottom());
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (frame))
        frame = frame.constrainedWithin (display->userArea);
    window.setTopLeftPosition (frame.getX() + border.getLeft(), frame.getY() + border.getTop());
    pendingFrame = frame.getPosition();
    pendingFrameDeadline = juce::Time::getMillisecondCounter() + placementSettlingMs;
    scheduleCheck();
}

void WindowPlacement::windowMoved()
{
    settle();
}

// Whether the manager took the corner asked for as the frame's or as the window's depends on whether it
// had framed the window yet, and it tells the frame's size only after placing it. So for the first
// seconds the window compares its place with the saved corner, at each move and ten times a second,
// and asks again (a few times at most, so it never fights the manager). Later moves are the player's.
void WindowPlacement::settle()
{
    if (!pendingFrame.has_value() || settling)
        return;
    if (juce::Time::getMillisecondCounter() > pendingFrameDeadline || correctionsLeft <= 0)
    {
        pendingFrame.reset();
        return;
    }

    const auto* peer = window.getPeer();
    const auto border =
        peer != nullptr ? peer->getFrameSizeIfPresent() : juce::ComponentPeer::OptionalBorderSize();
    if (!window.isShowing() || !border)
        return;

    const auto target = *pendingFrame + juce::Point<int> (border->getLeft(), border->getTop());
    if (window.getPosition() == target)
        return;
    --correctionsLeft;
    const juce::ScopedValueSetter<bool> inside (settling, true);
    window.setTopLeftPosition (target);
}

void WindowPlacement::scheduleCheck()
{
    juce::Timer::callAfterDelay (placementRetryMs,
                                 [placement = juce::WeakReference<WindowPlacement> (this)]
                                 {
                                     if (placement == nullptr)
                                         return;
                                     placement->settle();
                                     if (placement->pendingFrame.has_value())
                                         placement->scheduleCheck();
                                 });
}
