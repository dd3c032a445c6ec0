#pragma once

// The on-screen keyboard as the framework draws it, whose redraw timer sleeps while nothing plays. The
// framework's keyboard redraws held keys from the keyboard state on a private 20 Hz timer that never
// stops; this one runs it only while keys are down or sound plays, and starts it at once when a key is
// played on the message thread (mouse, computer keys, all notes off). Message thread only, except the
// note watcher, which the audio thread also calls and which then does nothing.

#include <juce_audio_utils/juce_audio_utils.h>

class RestingKeyboard : public juce::MidiKeyboardComponent, public juce::SettableTooltipClient
{
public:
    RestingKeyboard (juce::MidiKeyboardState& stateToShow, Orientation keyboardOrientation);
    ~RestingKeyboard() override;

    // One look from the owner's timer: keeps the redraw timer running while a key is down or
    // `soundPlaying`, and stops it once neither has been seen for a few looks in a row.
    void followActivity (bool soundPlaying);

    // Whether the keys are being redrawn from the state, so a note played now shows.
    bool isRedrawing() const;

private:
    // The framework's keyboard derives from juce::Timer privately; a cast may still name that base.
    juce::Timer& redrawTimer();
    const juce::Timer& redrawTimer() const;

    void wake();
    bool anyKeyDown() const;

    // Notes played on the message thread wake the keyboard at once; from the audio thread (MIDI input)
    // the owner's next look finds the key down.
    struct NoteWatcher : juce::MidiKeyboardState::Listener
    {
        explicit NoteWatcher (RestingKeyboard& keyboardToWake) : keyboard (keyboardToWake) {}
        void handleNoteOn (juce::MidiKeyboardState*, int, int, float) override { wakeIfMessageThread(); }
        void handleNoteOff (juce::MidiKeyboardState*, int, int, float) override { wakeIfMessageThread(); }
        void wakeIfMessageThread();
        RestingKeyboard& keyboard;
    };

    juce::MidiKeyboardState& shownState;
    NoteWatcher noteWatcher{*this};
    int quietLooks = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RestingKeyboard)
};
