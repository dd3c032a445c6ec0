// The breath source: which controller blows into the instrument. Each choice must move the sound as
// the mod wheel does, leave every other controller without effect, and pass a dense 7-bit stream
// through the breath's own smoothing without steps a listener would hear.
#include "ProcessorFixture.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 96;
constexpr int rampBlocks = 500; // a second of ramp

// The message through which a source sends a value 0..127 (the expression-only source's is CC11).
juce::MidiMessage sourceMessage (BreathSource source, int value)
{
    switch (source)
    {
        case BreathSource::modWheel:
            return juce::MidiMessage::controllerEvent (1, 1, value);
        case BreathSource::breathCC2:
            return juce::MidiMessage::controllerEvent (1, 2, value);
        case BreathSource::aftertouch:
            return juce::MidiMessage::channelPressureChange (1, value);
        case BreathSource::expressionOnly:
            break;
    }
    return juce::MidiMessage::controllerEvent (1, 11, value);
}

float rms (const std::vector<float>& x, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        sum += (double) x[i] * x[i];
    return (float) std::sqrt (sum / (double) (x.size() - from));
}

class BreathSourceTest : public ProcessorFixture, public ::testing::WithParamInterface<BreathSource>
{
protected:
    void SetUp() override
    {
        prepare (sampleRate, blockSize);
        processor->setBreathSource (GetParam());
        setParameter ("room", 0.0f); // the dry voice alone, so the level follows the breath at once
        noteOn (29);                 // vibrato off: a steady tone to measure
    }

    // Renders `seconds` of output (left channel), adding `events` before each block.
    std::vector<float> render (double seconds, const std::vector<juce::MidiMessage>& events = {})
    {
        std::vector<float> out;
        const int numBlocks = (int) std::ceil (seconds * sampleRate / blockSize);
        for (int b = 0; b < numBlocks; ++b)
        {
            for (const auto& m : events)
                midi.addEvent (m, 7);
            run (blockSize);
            out.insert (out.end(), audio.getReadPointer (0), audio.getReadPointer (0) + blockSize);
        }
        return out;
    }
};
} // namespace

// Blowing harder through the chosen input makes the tone louder, and the breath the voice receives is
// the mod wheel's curve of that input (expression alone: the wheel's factor held at 1).
TEST_P (BreathSourceTest, ChosenInputDrivesTheBreath)
{
    const auto source = GetParam();
    midi.addEvent (sourceMessage (source, 20), 0);
    noteOn (62, 100, 1);
    const float soft = rms (render (0.6), (size_t) (0.3 * sampleRate));

    const float wheel = 20.0f / 127.0f;
    const float expectedBreath =
        source == BreathSource::expressionOnly ? 1.4f * wheel : std::pow (wheel, 0.55f) * 1.35f + 0.05f;
    EXPECT_NEAR (voice().breathInput, expectedBreath, 1e-6f);
    EXPECT_FLOAT_EQ (processor->breathWheel(), source == BreathSource::expressionOnly ? 1.0f : wheel);

    midi.addEvent (sourceMessage (source, 120), 0);
    const float strong = rms (render (0.6), (size_t) (0.3 * sampleRate));

    EXPECT_GT (soft, 1e-4f);
    EXPECT_GT (20.0f * std::log10 (strong / soft), 6.0f);
}

// Every input but the chosen one (and expression, which always scales the breath) leaves the output
// bit for bit as it was: the other breath inputs, volume, sustain, key pressure, program changes.
TEST_P (BreathSourceTest, OtherControllersDoNothing)
{
    const auto source = GetParam();
    noteOn (62);
    const auto plain = render (0.3);

    std::vector<juce::MidiMessage> foreign{
        juce::MidiMessage::controllerEvent (1, 7, 3), juce::MidiMessage::controllerEvent (1, 64, 127),
        juce::MidiMessage::aftertouchChange (1, 62, 127), juce::MidiMessage::programChange (1, 5)};
    for (const auto other : {BreathSource::modWheel, BreathSource::breathCC2, BreathSource::aftertouch})
        if (other != source)
            foreign.push_back (sourceMessage (other, 127));

    prepare (sampleRate, blockSize);
    processor->setBreathSource (source);
    setParameter ("room", 0.0f);
    noteOn (29);
    noteOn (62);
    EXPECT_EQ (render (0.3, foreign), plain);
    EXPECT_FLOAT_EQ (processor->modWheel.load(), 0.45f);
}

INSTANTIATE_TEST_SUITE_P (EverySource, BreathSourceTest,
                          ::testing::Values (BreathSource::modWheel, BreathSource::breathCC2,
                                             BreathSource::aftertouch, BreathSource::expressionOnly),
                          [] (const ::testing::TestParamInfo<BreathSource>& source)
                          { return std::string (breathSourceRow (source.param).word); });

using BreathStreamTest = ProcessorFixture;

// A breath controller's dense 7-bit stream takes exactly the road of the mod wheel, smoothing
// included: a CC2 ramp renders the same bits as the same ramp on CC1 with the wheel chosen. Against
// a ramp of exact values the steps leave only a faint residue, with no clicks at the steps.
TEST_F (BreathStreamTest, Cc2RampIsTheWheelsRampWithoutZipperNoise)
{
    const auto valueAt = [] (int block) { return 30 + (80 * block) / rampBlocks; };

    const auto renderRamp = [this] (BreathSource source, auto&& sendValue)
    {
        prepare (sampleRate, blockSize);
        processor->setBreathSource (source);
        setParameter ("room", 0.0f);
        noteOn (29);
        noteOn (62);
        std::vector<float> out;
        for (int b = 0; b < rampBlocks + 100; ++b)
        {
            sendValue (std::min (b, rampBlocks));
            run (blockSize);
            out.insert (out.end(), audio.getReadPointer (0), audio.getReadPointer (0) + blockSize);
        }
        return out;
    };

    const auto cc2 = renderRamp (BreathSource::breathCC2, [&] (int b) { controller (2, valueAt (b), 5); });
    const auto cc1 = renderRamp (BreathSource::modWheel, [&] (int b) { controller (1, valueAt (b), 5); });
    EXPECT_EQ (cc2, cc1);

    const auto exact =
        renderRamp (BreathSource::breathCC2,
                    [&] (int b) { processor->modWheel = (30.0f + 80.0f * (float) b / rampBlocks) / 127.0f; });

    std::vector<float> residue (cc2.size());
    for (size_t i = 0; i < cc2.size(); ++i)
        residue[i] = cc2[i] - exact[i];
    const size_t from = (size_t) (0.2 * sampleRate);
    const float signal = rms (cc2, from), error = rms (residue, from);
    float worstStep = 0.0f, worstSignalStep = 0.0f;
    for (size_t i = from + 1; i < cc2.size(); ++i)
    {
        worstStep = std::max (worstStep, std::abs (residue[i] - residue[i - 1]));
        worstSignalStep = std::max (worstSignalStep, std::abs (cc2[i] - cc2[i - 1]));
    }
    // -46 dB and steps a thousandth of the tone's own sample-to-sample movement when this was written.
    EXPECT_LT (20.0f * std::log10 (error / signal), -40.0f);
    EXPECT_LT (worstStep, 0.01f * worstSignalStep);
}
