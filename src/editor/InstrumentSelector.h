#pragma once

// The instrument selector in the header: "Default", the factory's instruments and, after a line, the
// player's own, read afresh each time it opens so an instrument saved elsewhere shows; the chosen one is
// shown as the processor names it. Choosing hands the instrument to whoever listens. Message thread only.

#include "processor/InstrumentLibrary.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <vector>

class InstrumentSelector : public juce::ComboBox
{
public:
    InstrumentSelector();

    // Called with the instrument the player picked.
    std::function<void (const Instrument&)> onChoose;

    // Reads the instruments and lists them, the chosen one selected.
    void refreshList();

    // Shows `name` as the chosen instrument; a state from before instruments were chosen names none and
    // shows `unnamed` (its profile's name, or "Default"). Cheap when nothing changed.
    void showChosen (const std::optional<juce::String>& name, const juce::String& unnamed);

    void showPopup() override;

    const std::vector<InstrumentLibrary::Entry>& listed() const { return entries; }

private:
    void select();

    InstrumentLibrary library;
    std::vector<InstrumentLibrary::Entry> entries;
    juce::String shownName;
    bool named = false;
};
