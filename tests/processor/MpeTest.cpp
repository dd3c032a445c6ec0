// An MPE controller's stream as the instrument plays it: the configuration message sets the zone, the
// last note played sounds with its own channel's bend on top of the manager channel's, its channel's
// pressure blows and its slide sets the vibrato amount; a note released hands all that back to the one
// still held. Pitches are measured on the output against the same keys played plainly.

#include "PitchEstimate.h"
#include "ProcessorFixture.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 480;

class MpeTest : public ProcessorFixture
{
protected:
    void fresh (bool mpe)
    {
        prepare (rate, block);
        setParameter ("room", 0.0f);
        processor->autoVibrato = false;
        processor->mpeInput = mpe;
    }

    // Channels counted from 1, as a controller's manual names them.
    void on (int channel, int note) { midi.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) 100), 0); }
    void off (int channel, int note) { midi.addEvent (juce::MidiMessage::noteOff (channel, note), 0); }
    void bend (int channel, double fraction) // of the range, -1 to 1
    {
        midi.addEvent (juce::MidiMessage::pitchWheel (channel, std::min (16383, (int) std::lround (8192.0 + fraction * 8192.0))), 0);
    }
    void pressure (int channel, int value) { midi.addEvent (juce::MidiMessage::channelPressureChange (channel, value), 0); }
    void cc (int channel, int number, int value)
    {
        midi.addEvent (juce::MidiMessage::controllerEvent (channel, number, value), 0);
    }
    void registered (int channel, int parameter, int semitones)
    {
        cc (channel, 101, 0);
        cc (channel, 100, parameter);
        cc (channel, 6, semitones);
    }

    // Renders `seconds` and returns the pitch of their second half.
    double hold (double seconds)
    {
        std::vector<float> out;
        for (int b = 0; b < (int) (seconds * rate / block); ++b)
        {
            run (block);
            out.insert (out.end(), audio.getReadPointer (0), audio.getReadPointer (0) + block);
        }
        const auto half = out.size() / 2;
        return autocorrelationPitch (out.data() + half, (int) half, rate);
    }

    double plainPitch (int note)
    {
        fresh (false);
        on (1, note);
        return hold (1.0);
    }

    float bendNow() const { return TolvoProcessorProbe::voice (*processor).pitchBendSemitones; }
};

double cents (double measured, double expected)
{
    return 1200.0 * std::log2 (measured / expected);
}
} // namespace

TEST_F (MpeTest, AStreamFromTheConfigurationMessageOnPlaysEachPointsPitchAndBreath)
{
    const double plain62 = plainPitch (62), plain70 = plainPitch (70), plain65 = plainPitch (65);

    fresh (true);
    registered (1, 6, 3);   // lower zone: channels 2-4 are members
    registered (2, 0, 24);  // members bend 24 semitones
    registered (1, 0, 12);  // the manager 12
    bend (2, 0.25);         // +6 semitones on channel 2, before its note
    pressure (2, 90);
    cc (2, 74, 32);
    on (2, 56);             // sounds as 62
    const double first = hold (1.0);
    EXPECT_FLOAT_EQ (bendNow(), 6.0f);
    EXPECT_NEAR (processor->breathSourceValue.load(), 90.0f / 127.0f, 1e-6f);
    EXPECT_NEAR (processor->vibratoAmount.load(), 2.0f * 32.0f / 127.0f, 1e-6f);
    EXPECT_NEAR (cents (first, plain62), 0.0, 5.0);

    // A second note on channel 3, legato: it sounds, unbent, with its own pressure and slide; channel
    // 2's pressure now blows nothing.
    pressure (3, 40);
    cc (3, 74, 100);
    on (3, 67);
    pressure (2, 127);
    bend (1, 0.25); // the manager's bend, 3 semitones, bends every note of the zone
    const double second = hold (1.0);
    EXPECT_FLOAT_EQ (bendNow(), 3.0f);
    EXPECT_NEAR (processor->breathSourceValue.load(), 40.0f / 127.0f, 1e-6f);
    EXPECT_NEAR (processor->vibratoAmount.load(), 2.0f * 100.0f / 127.0f, 1e-6f);
    EXPECT_NEAR (cents (second, plain70), 0.0, 5.0);

    // Released, the note on channel 3 hands back to channel 2's: 56 + 6 + 3, with channel 2's breath.
    off (3, 67);
    const double third = hold (1.0);
    EXPECT_FLOAT_EQ (bendNow(), 9.0f);
    EXPECT_NEAR (processor->breathSourceValue.load(), 1.0f, 1e-6f);
    EXPECT_NEAR (cents (third, plain65), 0.0, 5.0);
}

TEST_F (MpeTest, TheDefaultZoneAndAChannelOutsideIt)
{
    // Before any configuration message: channels 2-16 are members bending 48 semitones.
    fresh (true);
    bend (16, 0.5);
    on (16, 50);
    run (block);
    EXPECT_FLOAT_EQ (bendNow(), 24.0f);

    // Channel 9 after a lower zone of seven members plays outside every zone, bending the usual 2.
    registered (1, 6, 7);
    bend (9, 1.0);
    on (9, 60);
    run (block);
    EXPECT_NEAR (bendNow(), 2.0f * 8191.0f / 8192.0f, 1e-6f);

    // "Standard" reads every channel alike: channel 2's bend bends whatever sounds.
    fresh (false);
    on (5, 60);
    bend (2, 0.5);
    run (block);
    EXPECT_FLOAT_EQ (bendNow(), 1.0f);
}

TEST_F (MpeTest, TheChoiceTravelsInTheState)
{
    fresh (true);
    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    TolvoProcessor restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_TRUE (restored.mpeInput.load());

    fresh (false);
    processor->getStateInformation (saved);
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_FALSE (restored.mpeInput.load());
}
