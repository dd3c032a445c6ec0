#pragma once

// Reaches the editor's and the breath response view's controls by name, runs their timers' work on
// demand, looks for a colour in a rendered picture, and builds a prepared processor as a given plug-in
// wrapper would.

#include "editor/TolvoEditor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

struct TolvoEditorProbe
{
    explicit TolvoEditorProbe (TolvoEditor& editorToProbe) : e (editorToProbe) {}

    // The editor's own timer is stopped, so the tests decide when a tick happens.
    void freezeTimer() { e.stopTimer(); }
    void runTimer() { e.startTimerHz (15); }
    void tick() { e.timerCallback(); }
    // The editor's timer period in milliseconds, 0 while it is stopped.
    int timerInterval() const { return e.getTimerInterval(); }
    // What the reference chooser's completion does with the file the player picked.
    void chooseReference (const juce::File& file) { e.transport.useReferenceFile (file); }
    // The file patterns the reference chooser offers.
    juce::String referencePatterns() const { return e.transport.referenceFilePatterns(); }

    // Bounds in the editor's design coordinates (its own pixels at 100 %), whichever panel holds the control.
    juce::Rectangle<int> bounds (const std::string& name) const
    {
        const auto titleArea = [this] (size_t group)
        { return e.keyswitches.groupTitleAreas[group] + e.keyswitches.getPosition(); };
        const std::map<std::string, juce::Rectangle<int>> areas = {
            {"keyswitchArea", e.keyswitches.getBounds()}, {"soundArea", e.sound.getBounds()},
            {"settingsArea", e.settings.getBounds()},     {"headerArea", e.header.getBounds()},
            {"Type title", titleArea (0)},                {"Vibrato title", titleArea (1)},
            {"Trills title", titleArea (2)},
        };
        if (const auto area = areas.find (name); area != areas.end())
            return area->second;
        auto& control = component (name);
        auto placed = control.getBounds();
        for (auto* parent = control.getParentComponent(); parent != nullptr && parent != &e;
             parent = parent->getParentComponent())
            placed += parent->getPosition();
        return placed;
    }

    juce::Component& component (const std::string& name) const
    {
        for (auto& knob : e.sound.knobs)
        {
            if (name == knob->label.getText().toStdString())
                return knob->slider;
            if (name == knob->label.getText().toStdString() + " label")
                return knob->label;
        }
        if (name == "Ref level")
            return e.transport.levelSlider.slider;
        if (name == "Ref level label")
            return e.transport.levelSlider.label;

        for (auto& control : e.keyswitches.keyswitchControls)
            if (name == control.row.name)
                return *control.button;

        auto& s = e.settings;
        auto& t = e.transport;
        const std::map<std::string, juce::Component*> components = {
            {"Mod wheel (CC1)", &s.modWheelSlider},
            {"Vibrato amount", &s.vibratoAmountSlider},
            {"Vibrato speed", &s.vibratoSpeedSlider},
            {"Trill speed", &s.trillSpeedSlider},
            {"Mod wheel (CC1) label", &s.modWheelLabel},
            {"Vibrato amount label", &s.vibratoAmountLabel},
            {"Vibrato speed label", &s.vibratoSpeedLabel},
            {"Trill speed label", &s.trillSpeedLabel},
            {"spectrumView", &e.spectrumView},
            {"loadButton", &t.loadButton},
            {"playButton", &t.playButton},
            {"demoButton", &t.demoButton},
            {"setAButton", &t.setAButton},
            {"setBButton", &t.setBButton},
            {"loopButton", &t.loopButton},
            {"spectrumButton", &e.spectrumButton},
            {"positionSlider", &t.positionSlider},
            {"positionLabel", &t.positionLabel},
            {"referenceLabel", &t.referenceLabel},
            {"keyboard", &e.keyboard},
            {"instrumentSelector", &e.header.instrumentSelector()},
        };
        const auto found = components.find (name);
        if (found == components.end())
            throw std::runtime_error ("no editor component named " + name);
        return *found->second;
    }

    juce::Button& button (const std::string& name) const
    {
        return dynamic_cast<juce::Button&> (component (name));
    }
    juce::Slider& slider (const std::string& name) const
    {
        return dynamic_cast<juce::Slider&> (component (name));
    }
    juce::Label& label (const std::string& name) const
    {
        return dynamic_cast<juce::Label&> (component (name));
    }
    SpectrumView& spectrumView() const { return e.spectrumView; }
    InstrumentSelector& instrumentSelector() const { return e.header.instrumentSelector(); }
    void setUndoManager (juce::UndoManager* history) { e.setUndoManager (history); }

    // The pop-up as the row's right-click shows it, and what choosing one of its items does.
    juce::PopupMenu rowMenu() const { return e.settings.createModWheelRowMenu(); }
    void chooseRowMenuItem (int itemId) { e.settings.modWheelRowMenuFinished (itemId); }
    BreathResponseWindow* breathResponseWindow() const { return e.breathResponseWindow.get(); }
    RestingKeyboard& keyboard() const { return e.keyboard; }

    TolvoEditor& e;
};

// Reaches the breath response view's controls by their captions, and runs its timer's work on demand.
struct BreathResponseViewProbe
{
    explicit BreathResponseViewProbe (BreathResponseView& viewToProbe) : v (viewToProbe) {}

    void tick() { v.timerCallback(); }
    bool timerRunning() const { return v.isTimerRunning(); }
    int timerInterval() const { return v.getTimerInterval(); }
    juce::Rectangle<int> graphBounds() const { return v.graphBounds; }

    juce::Slider& slider (const std::string& caption) const
    {
        const std::map<std::string, juce::Slider*> sliders = {
            {"Start", &v.startSlider},          {"Full", &v.fullSlider},
            {"Curve", &v.curveSlider},          {"Ceiling", &v.ceilingSlider},
            {"Bend range", &v.bendRangeSlider}, {"Octaves", &v.octavesSlider},
            {"Semitones", &v.semitonesSlider},
        };
        const auto found = sliders.find (caption);
        if (found == sliders.end())
            throw std::runtime_error ("no breath response control named " + caption);
        return *found->second;
    }

    BreathResponseView& v;
};

// Whether some pixel of the area is within the tolerance of the colour on each channel: text and
// strokes are smoothed at their edges, but their cores wear the colour itself.
inline bool anyPixelNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour,
                          int tolerance)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto pixel = image.getPixelAt (x, y);
            if (std::abs (pixel.getRed() - colour.getRed()) <= tolerance &&
                std::abs (pixel.getGreen() - colour.getGreen()) <= tolerance &&
                std::abs (pixel.getBlue() - colour.getBlue()) <= tolerance)
                return true;
        }
    return false;
}

// A processor as the given wrapper creates it (the editor shows the transport row only in a
// standalone development build), prepared for 48 kHz blocks of up to 512 samples.
inline std::unique_ptr<TolvoProcessor>
makeProcessor (juce::AudioProcessor::WrapperType wrapper = juce::AudioProcessor::wrapperType_Undefined)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (wrapper);
    auto processor = std::make_unique<TolvoProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    processor->setRateAndBufferSizeDetails (48000.0, 512);
    processor->prepareToPlay (48000.0, 512);
    return processor;
}

// Runs the processor for `samples` samples (in blocks of at most 512) with the MIDI at the start.
inline void play (TolvoProcessor& processor, juce::MidiBuffer midi, int samples = 512)
{
    juce::AudioBuffer<float> audio (2, 512);
    for (int done = 0; done < samples; done += 512)
    {
        const int n = std::min (512, samples - done);
        audio.setSize (2, n, false, false, true);
        audio.clear();
        processor.processBlock (audio, midi);
        midi.clear();
    }
}

inline juce::MidiBuffer midiOf (std::initializer_list<juce::MidiMessage> messages)
{
    juce::MidiBuffer midi;
    for (const auto& m : messages)
        midi.addEvent (m, 0);
    return midi;
}
