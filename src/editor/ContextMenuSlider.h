#pragma once

// A slider whose right-click (ctrl-click on a Mac) opens its owner's pop-up menu instead of moving the
// value, so a menu can hang on a row without taking a pixel of its own. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class ContextMenuSlider : public juce::Slider
{
public:
    // Called on a right-click; while empty, the slider behaves as any other.
    std::function<void()> onContextMenu;

    void mouseDown (const juce::MouseEvent& e) override
    {
        contextClick = e.mods.isPopupMenu() && onContextMenu != nullptr;
        if (contextClick)
            onContextMenu();
        else
            juce::Slider::mouseDown (e);
    }

    // The rest of a right-click gesture never reaches the slider, so it cannot drag or end a drag it
    // never started.
    void mouseDrag (const juce::MouseEvent& e) override
    {
        if (!contextClick)
            juce::Slider::mouseDrag (e);
    }

    void mouseUp (const juce::MouseEvent& e) override
    {
        if (!contextClick)
            juce::Slider::mouseUp (e);
        contextClick = false;
    }

    void mouseDoubleClick (const juce::MouseEvent& e) override
    {
        if (!e.mods.isPopupMenu())
            juce::Slider::mouseDoubleClick (e);
    }

private:
    bool contextClick = false;
};
