#pragma once

// The processor seen through the narrow views the editor's panels take: the player's settings, the
// articulation and the reference controls. The editor's shell makes one and hands each panel its view;
// the application's menus make one for the wind controller items. Message thread only. It holds the
// processor by reference, so undo steps that keep it stay valid for as long as the processor lives.

#include "editor/ArticulationControls.h"
#include "editor/EditableSettings.h"
#include "editor/ReferenceControls.h"
#include "processor/TolvoProcessor.h"

class ProcessorControls : public EditableSettings, public ArticulationControls, public ReferenceControls
{
public:
    explicit ProcessorControls (TolvoProcessor& processorToControl) : processor (processorToControl) {}

    float sliderValue (SettingsSlider slider) const override;
    void setSliderValue (SettingsSlider slider, float value) override;
    float breathWheel() const override;
    BreathSource breathSource() const override;
    void setBreathSource (BreathSource source) override;
    WindSettings windSettings() const override;
    void setWindSettings (const WindSettings& settings) override;
    juce::Point<float> breathNow() const override;

    ArticulationChoice currentArticulation() const override;
    void selectKeyswitch (const Keyswitch& row) override;
    void trillOff() override;
    void restoreArticulation (const ArticulationChoice& choice) override;

    bool loadReference (const juce::File& file, juce::String* reason) override;
    juce::String referenceNotice() const override;
    DemoState demoState() const override;
    void requestDemo (DemoCommand command) override;
    DemoAnswer::Status demoAnswer() const override;

private:
    TolvoProcessor& processor;
};
