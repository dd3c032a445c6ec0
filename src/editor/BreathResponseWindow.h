#pragma once

// The "Breath response…" window: a small window of its own around a BreathResponseView, so the main
// window keeps its layout. The editor owns one and shows it again rather than opening another; closing
// it only hides it, which also stops its view's timer. Message thread only.

#include "editor/BreathResponseView.h"

#include <juce_gui_basics/juce_gui_basics.h>

class BreathResponseWindow : public juce::DocumentWindow
{
public:
    // The menu item that opens it, in the editor's pop-up and the application's Tools menu (UTF-8).
    static constexpr const char* menuText = "Breath response\xe2\x80\xa6";

    explicit BreathResponseWindow (EditableSettings& settings);
    ~BreathResponseWindow() override;

    void closeButtonPressed() override;
    void visibilityChanged() override;

    BreathResponseView& view() { return content; }

private:
    BreathResponseView content;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BreathResponseWindow)
};
