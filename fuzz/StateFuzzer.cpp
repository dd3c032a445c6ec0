// Any bytes as a host's state blob, then a render with a note: the output stays finite, and a blob the
// state door refuses leaves the state exactly as it was.

#include "processor/TolvoProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace
{
struct Bench
{
    Bench()
    {
        processor.prepareToPlay (48000.0, blockSize);
        processor.getStateInformation (defaults);
    }

    static constexpr int blockSize = 64;
    TolvoProcessor processor;
    juce::MemoryBlock defaults;
    juce::AudioBuffer<float> audio{2, blockSize};
    juce::MidiBuffer midi;
};

// One processor for the whole run: building one per input would cost far more than the input does.
Bench& bench()
{
    static auto* instance = new Bench();
    return *instance;
}

juce::MemoryBlock stateOf (TolvoProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 24))
        return 0;
    auto& b = bench();
    auto& processor = b.processor;
    processor.setStateInformation (b.defaults.getData(), (int) b.defaults.getSize());

    const auto before = stateOf (processor);
    processor.setStateInformation (data, (int) size);
    if (!TolvoProcessor::readState (data, (int) size).has_value() && stateOf (processor) != before)
        std::abort(); // a refused blob changed the state

    b.midi.clear();
    b.midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 10);
    for (int block = 0; block < 2; ++block)
    {
        b.audio.clear();
        processor.processBlock (b.audio, b.midi);
        b.midi.clear();
        for (int ch = 0; ch < b.audio.getNumChannels(); ++ch)
            for (int i = 0; i < Bench::blockSize; ++i)
                if (!std::isfinite (b.audio.getSample (ch, i)))
                    std::abort();
    }
    b.midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
    b.audio.clear();
    processor.processBlock (b.audio, b.midi);
    return 0;
}
