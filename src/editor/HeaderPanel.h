#pragma once

// The header panel at the top right of the editor: the instrument's name, the version line, the model
// line, the instrument selector in the free space under it and, while a tuning other than equal
// temperament is chosen, its name. Message thread only; the editor's timer hands it the tuning line and
// the chosen instrument.

#include "editor/InstrumentSelector.h"

#include <juce_gui_basics/juce_gui_basics.h>

class HeaderPanel : public juce::Component
{
public:
    // `versionText` is the line under the name, such as "version 0.5 standalone dev".
    explicit HeaderPanel (juce::String versionText);

    // The "Tuning: ..." line; empty in equal temperament, where the header shows none. Repaints only
    // when it changed.
    void setTuningLine (const juce::String& line);
    const juce::String& tuningLine() const { return tuning; }

    // Between the model line and the tuning line, across the panel.
    InstrumentSelector& instrumentSelector() { return instruments; }
    static constexpr int selectorTop = 78, selectorHeight = 24;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    const juce::String version;
    juce::String tuning;
    InstrumentSelector instruments;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HeaderPanel)
};
