// The match's renderer plays through the bare engine: the same samples, bit for bit, as the processor
// the renderer used to build, set up the same way (a saved state with its tuning, profile, learned
// controllers and moved playing controls, then the match's own settings and a fit's), over a phrase of
// keyswitches, controllers with fine parts, bends and a bend range set by RPN, at several rates and
// block sizes.

#include "match/PerformanceRenderer.h"
#include "processor/EngineSetup.h"
#include "processor/MidiBlockFeeder.h"
#include "processor/TolvoProcessor.h"

#include "TestFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
constexpr double phraseSeconds = 2.5;

// The fit's trial settings, as the fit hands them to a render.
constexpr float fitA4Hz = 443.2f, fitVibratoAmount = 1.1f, fitVibratoSpeed = 0.93f, fitCeiling = 0.8f;
constexpr float matchA4Hz = 441.3f, matchLevelDb = -2.7f;

ToneProfile toneProfile()
{
    ToneProfile profile;
    for (size_t b = 0; b < profile.envelopeOffsetDb.size(); ++b)
        profile.envelopeOffsetDb[b] = 3.0f * std::sin (0.7f * (float) b);
    for (size_t b = 0; b < profile.noiseOffsetDb.size(); ++b)
        profile.noiseOffsetDb[b] = -2.0f + 0.25f * (float) b;
    return profile;
}

juce::String stretchedScale()
{
    juce::String text ("! stretched.scl\nStretched twelve\n 12\n!\n");
    for (int step = 1; step <= 12; ++step)
        text << juce::String (101.0 * step + (step % 3) * 7.5, 3) << "\n";
    return text;
}

// Every kind of message the engine reads, at awkward places: keyswitches (Soft, Fast, Trill +1, Once),
// legato notes, the wheel with its fine part, expression, breath, bends, a bend range by RPN 0, and
// two learned controllers (vibrato speed and the master level).
std::vector<TimedMidiEvent> phrase()
{
    std::vector<TimedMidiEvent> events;
    const auto add = [&events] (double seconds, std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t size = 3)
    { events.push_back ({seconds, {a, b, c}, size}); };
    add (0.0, 0x90, 25, 100);
    add (0.0, 0x90, 27, 100);
    add (0.0, 0xb0, 101, 0);
    add (0.0, 0xb0, 100, 0);
    add (0.0, 0xb0, 6, 5);
    add (0.01, 0x90, 62, 90);
    add (0.05, 0xb0, 1, 70);
    add (0.05, 0xb0, 33, 99);
    add (0.2, 0xe0, 0x10, 0x50);
    add (0.31, 0x90, 30, 100);
    add (0.31, 0x90, 34, 100);
    add (0.4, 0x90, 65, 110); // legato over the held 62
    add (0.45, 0x80, 62, 0);
    add (0.6, 0xb0, 11, 80);
    add (0.7, 0xb0, 20, 100);
    add (0.8, 0xe0, 0x00, 0x30);
    add (0.9, 0x80, 65, 0);
    add (1.0, 0x90, 69, 64);
    add (1.1, 0xb0, 21, 90);
    add (1.2, 0xb0, 2, 120);
    add (1.3, 0xd0, 60, 0, 2);
    add (1.5, 0x90, 71, 100);
    add (1.55, 0x80, 69, 0);
    add (1.8, 0xe0, 0x00, 0x40);
    add (1.9, 0x80, 71, 0);
    return events;
}

// A saved state with something in every part the engine plays.
juce::MemoryBlock savedState()
{
    TolvoProcessor saved;
    for (const auto& [id, value] : {std::pair{"level", -3.3f}, std::pair{"room", 0.7f}, std::pair{"a4", 447.9f}})
    {
        auto* parameter = saved.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }
    saved.vibratoAmount = 1.37f;
    saved.vibratoSpeed = 0.83f;
    saved.trillSpeed = 1.21f;
    saved.modWheel = 0.6f;
    for (const int note : {26, 28})
        saved.selectKeyswitch (*findKeyswitch (note));
    auto mappings = PlayerSettings::noControllers();
    mappings[(size_t) LearnTarget::vibratoSpeed] = 20;
    mappings[(size_t) LearnTarget::level] = 21;
    saved.midiLearn.setMappings (mappings);
    saved.setBreathSource (BreathSource::breathCC2);
    juce::String reason;
    EXPECT_TRUE (saved.setTuning (stretchedScale(), {}, &reason)) << reason;
    EXPECT_TRUE (saved.setToneProfile (toneProfile(), &reason)) << reason;
    juce::MemoryBlock state;
    saved.getStateInformation (state);
    return state;
}

// The renderer as it was, on a whole processor: the state, the match's settings, the fit's, then
// block after block.
std::vector<float> renderedByProcessor (const std::vector<TimedMidiEvent>& events, const juce::MemoryBlock& state,
                                        double rate, int blockSize)
{
    TolvoProcessor processor;
    processor.setNonRealtime (true);
    processor.setStateInformation (state.getData(), (int) state.getSize());
    const auto set = [&processor] (const char* id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    };
    set ("room", 0.0f);
    set ("refLevel", processor.parameters.getParameterRange ("refLevel").start);
    set ("a4", matchA4Hz);
    const auto range = processor.parameters.getParameterRange ("level");
    const float level = range.convertFrom0to1 (processor.parameters.getParameter ("level")->getValue());
    set ("level", std::clamp (level + matchLevelDb, range.start, range.end));
    processor.setBreathSource (BreathSource::modWheel);
    processor.setWindSettings (WindSettings{});

    processor.setToneProfile (toneProfile());
    set ("a4", fitA4Hz);
    auto wind = WindSettings{};
    wind.response.ceiling = fitCeiling;
    processor.setWindSettings (wind);
    processor.vibratoAmount.store (fitVibratoAmount);
    processor.vibratoSpeed.store (fitVibratoSpeed);

    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);
    const auto total = (std::int64_t) std::ceil (phraseSeconds * rate);
    std::vector<float> out;
    juce::AudioBuffer<float> audio (2, blockSize);
    juce::MidiBuffer midi;
    MidiBlockFeeder feeder (events, rate);
    for (std::int64_t start = 0; start < total;)
    {
        const int n = feeder.fill (midi, start, (int) std::min<std::int64_t> (blockSize, total - start));
        audio.setSize (2, n, false, false, true);
        audio.clear();
        processor.processBlock (audio, midi);
        for (int i = 0; i < n; ++i)
            out.push_back (0.5f * (audio.getSample (0, i) + audio.getSample (1, i)));
        start += n;
    }
    return out;
}

struct Case
{
    double rate;
    int blockSize;
};

class HeadlessRenderTest : public ::testing::TestWithParam<Case>
{
};

TEST_P (HeadlessRenderTest, TheEngineRendersWhatTheProcessorDid)
{
    const auto stateFile = uniqueTemporaryPath ("tolvo-headless", ".state");
    const auto state = savedState();
    ASSERT_TRUE (stateFile.replaceWithData (state.getData(), state.getSize()));
    const auto events = phrase();

    PerformanceRenderer::Request request;
    request.events = &events;
    request.a4Hz = matchA4Hz;
    request.levelDb = matchLevelDb;
    request.state = stateFile;
    request.sampleRate = GetParam().rate;
    request.seconds = phraseSeconds;
    request.samplesPerBlock = GetParam().blockSize;
    request.configure = [] (EngineSetup& setup)
    {
        setup.setToneProfile (toneProfile());
        setup.setKnob (TolvoEngine::a4Knob, fitA4Hz);
        auto wind = WindSettings{};
        wind.response.ceiling = fitCeiling;
        setup.engine.setWindSettings (wind);
        setup.engine.vibratoAmount.store (fitVibratoAmount);
        setup.engine.vibratoSpeed.store (fitVibratoSpeed);
    };
    std::string error;
    const auto headless = PerformanceRenderer::render (request, error);
    stateFile.deleteFile();
    ASSERT_TRUE (headless.has_value()) << error;

    const auto expected = renderedByProcessor (events, state, GetParam().rate, GetParam().blockSize);
    ASSERT_EQ (headless->size(), expected.size());
    double power = 0.0;
    for (const float sample : expected)
        power += (double) sample * sample;
    ASSERT_GT (power, 1.0) << "the phrase must sound for the comparison to mean anything";
    size_t firstDifference = 0;
    while (firstDifference < expected.size() &&
           std::memcmp (&(*headless)[firstDifference], &expected[firstDifference], sizeof (float)) == 0)
        ++firstDifference;
    EXPECT_EQ (firstDifference, expected.size()) << "first different sample: " << firstDifference;
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, HeadlessRenderTest,
                          ::testing::Values (Case{44100.0, 512}, Case{48000.0, 1}, Case{48000.0, 77},
                                             Case{96000.0, 1024}),
                          [] (const auto& tested)
                          { return std::to_string ((int) tested.param.rate) + "Hz" + std::to_string (tested.param.blockSize); });
} // namespace
