#include "editor/RestingKeyboard.h"

#include <type_traits>

namespace
{
// The framework keyboard's own pace.
constexpr int redrawHz = 20;

// Looks without a key down or sound before the redraw timer stops: at least a third of a second at
// the owner's busy pace, long after the last release has been drawn.
constexpr int looksBeforeResting = 5;

constexpr int allChannels = 0xffff;
} // namespace

RestingKeyboard::RestingKeyboard (juce::MidiKeyboardState& stateToShow, Orientation keyboardOrientation)
    : juce::MidiKeyboardComponent (stateToShow, keyboardOrientation), shownState (stateToShow)
{
    shownState.addListener (&noteWatcher);
}

RestingKeyboard::~RestingKeyboard()
{
    shownState.removeListener (&noteWatcher);
}

// Without that base the casts below would reinterpret the keyboard instead of converting it.
static_assert (std::is_base_of_v<juce::Timer, juce::MidiKeyboardComponent>,
               "the framework's keyboard no longer redraws on a timer of its own");

juce::Timer& RestingKeyboard::redrawTimer()
{
    // A C-style cast converts to a base class even where it is private; the base is unambiguous.
    return (juce::Timer&) *this;
}

const juce::Timer& RestingKeyboard::redrawTimer() const
{
    return (const juce::Timer&) *this;
}

bool RestingKeyboard::isRedrawing() const
{
    return redrawTimer().isTimerRunning();
}

void RestingKeyboard::wake()
{
    quietLooks = 0;
    // Restarting a running timer would put its next tick off; leave it be.
    if (!redrawTimer().isTimerRunning())
        redrawTimer().startTimerHz (redrawHz);
}

bool RestingKeyboard::anyKeyDown() const
{
    for (int note = getRangeStart(); note <= getRangeEnd(); ++note)
        if (shownState.isNoteOnForChannels (allChannels, note))
            return true;
    return false;
}

void RestingKeyboard::followActivity (bool soundPlaying)
{
    if (soundPlaying || anyKeyDown())
        wake();
    else if (quietLooks < looksBeforeResting && ++quietLooks == looksBeforeResting)
        redrawTimer().stopTimer();
}

void RestingKeyboard::NoteWatcher::wakeIfMessageThread()
{
    if (juce::MessageManager::existsAndIsCurrentThread())
        keyboard.wake();
}
