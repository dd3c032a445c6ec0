// Golden render of the whole processor: a scripted performance with notes, keyswitches, the wheel,
// expression, pitch bend and controllers the instrument does not answer (breath controller, channel
// and key pressure, volume, sustain), every output bit folded into one 64-bit hash. The mod wheel is
// the instrument's own breath input, so with it chosen the render must not move by a single bit.
// The hash belongs to x86-64 with glibc's libm (Debian 12). Another maths library rounds a few
// transcendental results differently, so there the render is held to its committed levels instead:
// each channel's RMS over each half second, within 0.01 dB.
//
// To print fresh values after an intended change of the sound, run
//     TOLVO_PRINT_PROCESSOR_GOLDEN=1 ./processor_tests --gtest_filter='ProcessorGolden*'
// and review why the sound changed before committing them.
#include "ProcessorFixture.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>

namespace
{
constexpr std::uint64_t expectedScoreHash = 0x573f5f7678c6a99dull;

constexpr int blockSize = 100;
constexpr int numBlocks = 960; // two seconds
constexpr int blocksPerQuarter = numBlocks / 4;

// RMS in dBFS of the left, then the right channel over each half second.
using QuarterLevels = std::array<double, 8>;
constexpr QuarterLevels expectedLevelsDb{-27.7181, -32.2086, -37.9954, -39.0614,  // left
                                         -29.9778, -29.8132, -34.1209, -36.8984}; // right
constexpr double levelToleranceDb = 0.01;

struct GoldenRender
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    QuarterLevels levelsDb{};
};

// FNV-1a over every sample of every block.
std::uint64_t hashBuffer (std::uint64_t hash, const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            unsigned char bytes[sizeof (float)];
            const float v = buffer.getSample (ch, i);
            std::memcpy (bytes, &v, sizeof v);
            for (const unsigned char b : bytes)
                hash = (hash ^ b) * 0x100000001b3ull;
        }
    return hash;
}

// Plays the score into a prepared processor (48 kHz, blocks of 100): the hash and levels of its output.
GoldenRender renderGoldenScore (TolvoProcessor& processor)
{
    juce::AudioBuffer<float> audio (2, blockSize);
    juce::MidiBuffer midi;
    GoldenRender render;
    std::array<double, 8> sumsOfSquares{};

    for (int block = 0; block < numBlocks; ++block)
    {
        const auto at = [block] (int b) { return block == b; };
        if (at (0))
        {
            midi.addEvent (juce::MidiMessage::noteOn (1, 25, (juce::uint8) 100), 0); // "Soft"
            midi.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 90), 17);
        }
        if (block >= 40 && block < 296 && block % 2 == 0) // the wheel rises and falls
        {
            const int step = (block - 40) / 2;
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, step < 64 ? step * 2 : 254 - step * 2),
                           33);
        }
        if (block >= 100 && block < 400 && block % 3 == 0) // answered by nothing with the wheel chosen
        {
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 2, (block * 7) % 128), 5);
            midi.addEvent (juce::MidiMessage::channelPressureChange (1, (block * 5) % 128), 61);
            midi.addEvent (juce::MidiMessage::aftertouchChange (1, 62, (block * 3) % 128), 80);
        }
        if (at (300))
        {
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 11, 70), 10);
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 20), 11);
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 12);
            midi.addEvent (juce::MidiMessage::noteOn (1, 65, (juce::uint8) 110), 50); // legato
        }
        if (at (420))
        {
            midi.addEvent (juce::MidiMessage::noteOn (1, 27, (juce::uint8) 100), 0); // "Fast" vibrato
            midi.addEvent (juce::MidiMessage::pitchWheel (1, 12000), 40);
        }
        if (at (500))
            midi.addEvent (juce::MidiMessage::noteOff (1, 62), 3);
        if (at (560))
        {
            midi.addEvent (juce::MidiMessage::noteOff (1, 65), 3);
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 11, 127), 4);
        }
        if (at (640))
        {
            midi.addEvent (juce::MidiMessage::noteOn (1, 30, (juce::uint8) 100), 0); // "Trill +1"
            midi.addEvent (juce::MidiMessage::noteOn (1, 58, (juce::uint8) 70), 20);
        }
        if (at (800))
            midi.addEvent (juce::MidiMessage::noteOff (1, 58), 99);

        audio.clear();
        processor.processBlock (audio, midi);
        midi.clear();
        render.hash = hashBuffer (render.hash, audio);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                sumsOfSquares[(size_t) (ch * 4 + block / blocksPerQuarter)] +=
                    (double) audio.getSample (ch, i) * audio.getSample (ch, i);
    }
    for (size_t i = 0; i < sumsOfSquares.size(); ++i)
        render.levelsDb[i] = 10.0 * std::log10 (sumsOfSquares[i] / (blocksPerQuarter * blockSize));
    return render;
}

std::unique_ptr<TolvoProcessor> preparedProcessor()
{
    auto processor = std::make_unique<TolvoProcessor>();
    processor->setRateAndBufferSizeDetails (48000.0, 100);
    processor->prepareToPlay (48000.0, 100);
    return processor;
}
} // namespace

TEST (ProcessorGolden, ScoreRendersToTheKnownSound)
{
    auto processor = preparedProcessor();
    const auto render = renderGoldenScore (*processor);

    if (std::getenv ("TOLVO_PRINT_PROCESSOR_GOLDEN") != nullptr)
    {
        std::cout << "score hash 0x" << std::hex << std::setw (16) << std::setfill ('0') << render.hash
                  << "ull\nlevels" << std::dec << std::setprecision (10);
        for (const auto level : render.levelsDb)
            std::cout << ' ' << level;
        std::cout << '\n';
    }

    for (size_t i = 0; i < expectedLevelsDb.size(); ++i)
        EXPECT_NEAR (render.levelsDb[i], expectedLevelsDb[i], levelToleranceDb)
            << (i < 4 ? "left" : "right") << " channel, half second " << i % 4;
#if defined(__x86_64__) && defined(__GLIBC__)
    EXPECT_EQ (render.hash, expectedScoreHash);
#endif
}

// Choosing another breath source and coming back leaves nothing behind; while the breath controller
// is chosen the score's CC2 stream does blow, so the score shows which input the processor listens to.
TEST (ProcessorGolden, WheelChosenAgainRendersTheSameBits)
{
    const auto plain = renderGoldenScore (*preparedProcessor()).hash;

    auto processor = preparedProcessor();
    processor->setBreathSource (BreathSource::breathCC2);
    processor->setBreathSource (BreathSource::modWheel);
    EXPECT_EQ (renderGoldenScore (*processor).hash, plain);

    auto blowing = preparedProcessor();
    blowing->setBreathSource (BreathSource::breathCC2);
    EXPECT_NE (renderGoldenScore (*blowing).hash, plain);
}
