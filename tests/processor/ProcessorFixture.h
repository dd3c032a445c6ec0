#pragma once

// A prepared processor with an output buffer and a MIDI buffer, plus the probe that lets the tests
// see what the processor handed to its voice.

#include "processor/TolvoProcessor.h"

#include <gtest/gtest.h>

#include <memory>

struct TolvoProcessorProbe
{
    static const ReedBoreVoice& voice (const TolvoProcessor& p) { return p.voice; }
};

class ProcessorFixture : public ::testing::Test
{
protected:
    void prepare (double sampleRate, int blockSize, int channels = 2)
    {
        processor = std::make_unique<TolvoProcessor>();
        if (channels == 1)
        {
            auto layout = processor->getBusesLayout();
            layout.getChannelSet (false, 0) = juce::AudioChannelSet::mono();
            ASSERT_TRUE (processor->setBusesLayout (layout));
        }
        processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor->prepareToPlay (sampleRate, blockSize);
        audio.setSize (channels, blockSize);
        midi.clear();
    }

    // Runs one block of `numSamples` with whatever MIDI was added since the last block.
    void run (int numSamples)
    {
        audio.setSize (audio.getNumChannels(), numSamples, false, false, true);
        audio.clear();
        processor->processBlock (audio, midi);
        midi.clear();
    }

    void noteOn (int note, int velocity = 100, int position = 0)
    {
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity), position);
    }
    void noteOff (int note, int position = 0)
    {
        midi.addEvent (juce::MidiMessage::noteOff (1, note), position);
    }
    void controller (int number, int value, int position = 0)
    {
        midi.addEvent (juce::MidiMessage::controllerEvent (1, number, value), position);
    }

    const ReedBoreVoice& voice() const { return TolvoProcessorProbe::voice (*processor); }

    void setParameter (const char* id, float value)
    {
        auto* parameter = processor->parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    std::unique_ptr<TolvoProcessor> processor;
    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
};
