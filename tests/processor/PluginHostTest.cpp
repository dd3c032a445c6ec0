// The built plug-in binaries, loaded the way a DAW loads them: through the framework's own VST3 and
// LV2 hosting, with no link to the instrument's classes. Instantiate, prepare at two rates, play a
// note, and hand the state back and forth through the host.

#include "PitchEstimate.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>

#ifndef TOLVO_VST3_PATH
#error "TOLVO_VST3_PATH must name the built VST3 binary"
#endif
#ifndef TOLVO_LV2_PATH
#error "TOLVO_LV2_PATH must name the built LV2 bundle"
#endif

namespace
{
constexpr const char* lv2Uri = "https://tolvo.invalid/plugins/tolvo";

struct HostCase
{
    const char* format;
};

class PluginHostTest : public ::testing::TestWithParam<HostCase>
{
protected:
    static void SetUpTestSuite() { initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    static void TearDownTestSuite() { initialiser.reset(); }

    std::unique_ptr<juce::AudioPluginInstance> load (double rate, int blockSize)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        const juce::String format = GetParam().format;

        if (format == "VST3")
        {
#if JUCE_WINDOWS
            // The framework's VST3 host on Windows is given the binary inside the bundle.
            const auto bundle = juce::File (TOLVO_VST3_PATH);
#else
            // The binary sits in Tolvo.vst3/Contents/<architecture>/; hosts are given the bundle.
            const auto bundle =
                juce::File (TOLVO_VST3_PATH).getParentDirectory().getParentDirectory().getParentDirectory();
#endif
            vst3.findAllTypesForFile (found, bundle.getFullPathName());
            formatInUse = &vst3;
        }
        else
        {
            const auto bundle = juce::File (TOLVO_LV2_PATH);
            lv2.searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()),
                                       false, false);
            lv2.findAllTypesForFile (found, lv2Uri);
            formatInUse = &lv2;
        }

        if (found.isEmpty())
            return nullptr;

        description = *found[0];
        juce::String error;
        auto instance = formatInUse->createInstanceFromDescription (description, rate, blockSize, error);
        EXPECT_TRUE (error.isEmpty()) << error;
        return instance;
    }

    static inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
    juce::VST3PluginFormat vst3;
    juce::LV2PluginFormat lv2;
    juce::AudioPluginFormat* formatInUse = nullptr;
    juce::PluginDescription description;
};

// Plays a note for half a second in host-sized blocks and returns the left channel; fails on any
// sample that is not finite.
std::vector<float> playNote (juce::AudioPluginInstance& plugin, double rate, int blockSize)
{
    plugin.setPlayConfigDetails (0, 2, rate, blockSize);
    plugin.prepareToPlay (rate, blockSize);

    juce::AudioBuffer<float> audio (std::max (2, plugin.getTotalNumOutputChannels()), blockSize);
    juce::MidiBuffer midi;
    std::vector<float> left;
    const int blocks = (int) (0.5 * rate) / blockSize;

    for (int b = 0; b < blocks; ++b)
    {
        midi.clear();
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 67, (juce::uint8) 110), 17);
        audio.clear();
        plugin.processBlock (audio, midi);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                if (!std::isfinite (audio.getSample (ch, i)))
                {
                    ADD_FAILURE() << "non-finite output at block " << b;
                    return {};
                }
        left.insert (left.end(), audio.getReadPointer (0), audio.getReadPointer (0) + blockSize);
    }
    plugin.releaseResources();
    return left;
}

float peak (const std::vector<float>& samples)
{
    float p = 0.0f;
    for (const float x : samples)
        p = std::max (p, std::abs (x));
    return p;
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (100) == name)
            return p;
    return nullptr;
}
} // namespace

TEST_P (PluginHostTest, LoadsPlaysAndKeepsItsState)
{
    auto plugin = load (44100.0, 512);
    ASSERT_NE (plugin, nullptr) << "the built " << GetParam().format << " plug-in did not load";
    EXPECT_EQ (description.name, "Tolvo");
    EXPECT_TRUE (description.isInstrument);
    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 0);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);

    for (const double rate : {44100.0, 96000.0})
    {
        SCOPED_TRACE (rate);
        EXPECT_GT (peak (playNote (*plugin, rate, 512)), 0.01f) << "a played note must sound";
    }

    // The host saves the state with a changed "Reverb"; a fresh instance given that state must sound
    // exactly like one whose "Reverb" the host set directly, and unlike one left at the default.
    auto* reverb = findParameter (*plugin, "Reverb");
    ASSERT_NE (reverb, nullptr);
    reverb->setValueNotifyingHost (0.8f);
    playNote (*plugin, 44100.0, 512); // an LV2 plug-in takes parameter changes as it runs
    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    auto restored = load (48000.0, 256);
    auto direct = load (48000.0, 256);
    auto untouched = load (48000.0, 256);
    ASSERT_TRUE (restored != nullptr && direct != nullptr && untouched != nullptr);

    restored->setStateInformation (state.getData(), (int) state.getSize());
    auto* directReverb = findParameter (*direct, "Reverb");
    ASSERT_NE (directReverb, nullptr);
    directReverb->setValueNotifyingHost (0.8f);

    const auto fromState = playNote (*restored, 48000.0, 256);
    const auto fromParameter = playNote (*direct, 48000.0, 256);
    const auto fromDefault = playNote (*untouched, 48000.0, 256);
    EXPECT_GT (peak (fromState), 0.01f);
    EXPECT_EQ (fromState, fromParameter);
    EXPECT_NE (fromState, fromDefault);
}

// What a DAW lists: the four parameters, then the six playing controls, all automatable;
// and an automation lane on "Vibrato amount" (0 for the first second, 2 after it) that leaves the first
// second as it was, bit for bit, and then widens the vibrato the note plays.
TEST_P (PluginHostTest, ListsThePlayingControlsAndAnAutomationLaneMovesTheVibrato)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 240;
    const juce::StringArray expected{"Master",        "Reverb",      "Tune A4", "Reference", "Vibrato amount",
                                     "Vibrato speed", "Trill speed", "Attack",  "Vibrato",   "Trill"};
    auto plugin = load (rate, blockSize);
    ASSERT_NE (plugin, nullptr);
    // The VST3 host lists them in the plug-in's order; the LV2 host by their ids, after its bypass.
    const auto& parameters = plugin->getParameters();
    ASSERT_GE (parameters.size(), expected.size());
    const bool inOrder = juce::String (GetParam().format) == "VST3";
    for (int i = 0; i < expected.size(); ++i)
    {
        auto* parameter = inOrder ? parameters[i] : findParameter (*plugin, expected[i]);
        ASSERT_NE (parameter, nullptr) << expected[i];
        EXPECT_EQ (parameter->getName (100), expected[i]);
        EXPECT_TRUE (parameter->isAutomatable()) << expected[i];
    }

    // A held note rendered with the lane's value set before each block, as a host plays automation.
    const auto render = [&] (bool laneRises)
    {
        auto instance = load (rate, blockSize);
        EXPECT_NE (instance, nullptr);
        if (instance == nullptr)
            return std::vector<float>();
        instance->setPlayConfigDetails (0, 2, rate, blockSize);
        instance->prepareToPlay (rate, blockSize);
        auto* amount = findParameter (*instance, "Vibrato amount");
        auto* room = findParameter (*instance, "Reverb");
        EXPECT_TRUE (amount != nullptr && room != nullptr);
        if (amount == nullptr || room == nullptr)
            return std::vector<float>();
        room->setValueNotifyingHost (0.0f); // no room, so the pitch is the note's alone
        juce::AudioBuffer<float> audio (std::max (2, instance->getTotalNumOutputChannels()), blockSize);
        juce::MidiBuffer midi;
        std::vector<float> left;
        for (int b = 0; b < (int) (3.0 * rate) / blockSize; ++b)
        {
            const bool risen = laneRises && b * blockSize >= (int) rate;
            amount->setValue (risen ? 1.0f : 0.0f); // normalised: 0 is amount 0, 1 is amount 2
            midi.clear();
            if (b == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 0);
            audio.clear();
            instance->processBlock (audio, midi);
            left.insert (left.end(), audio.getReadPointer (0), audio.getReadPointer (0) + blockSize);
        }
        instance->releaseResources();
        return left;
    };
    // The pitch's travel in cents over the last second, from 40 ms windows.
    const auto pitchTravel = [rate] (const std::vector<float>& samples)
    {
        const int window = (int) (0.04 * rate);
        double low = 1e9, high = 0.0;
        for (size_t from = (size_t) (2.0 * rate); from + (size_t) window <= samples.size(); from += (size_t) window / 2)
        {
            const double hz = autocorrelationPitch (samples.data() + from, window, rate);
            low = std::min (low, hz);
            high = std::max (high, hz);
        }
        return 1200.0 * std::log2 (high / low);
    };

    const auto flat = render (false);
    const auto automated = render (true);
    ASSERT_EQ (flat.size(), automated.size());
    ASSERT_GT (flat.size(), (size_t) rate);
    EXPECT_TRUE (std::equal (flat.begin(), flat.begin() + (long) rate, automated.begin()))
        << "the lane changes nothing before it rises";
    const double flatTravel = pitchTravel (flat), automatedTravel = pitchTravel (automated);
    std::cout << "[ measured ] " << GetParam().format << ": pitch travels " << flatTravel << " cents at amount 0, "
              << automatedTravel << " cents at amount 2" << std::endl;
    EXPECT_GT (automatedTravel, 2.0 * flatTravel);
    EXPECT_GT (automatedTravel, 30.0);
}

// The names a host must list as programs: "Default", then each factory instrument's, read from the
// files the build put into the plug-in.
// The plug-in applies a host's program change on its own message thread, at once: the host's run loop
// (this thread's) runs for half a second, which is ample.
static void letThePlugInApplyIt()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (500);
}

// The host's index of a program: an LV2 host lists the presets in an order of its own.
static int programIndex (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (int i = 0; i < plugin.getNumPrograms(); ++i)
        if (plugin.getProgramName (i) == name)
            return i;
    return -1;
}

// The instrument's own state inside an LV2 host's state: the framework's base-64 text of the blob.
static std::unique_ptr<juce::XmlElement> stateInsideLv2 (const juce::MemoryBlock& lv2State)
{
    const auto text = lv2State.toString().fromFirstOccurrenceOf (":StateString> \"", false, false)
                          .upToFirstOccurrenceOf ("\"", false, false);
    juce::MemoryBlock blob;
    if (text.isEmpty() || !blob.fromBase64Encoding (text))
        return nullptr;
    return juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
}

static juce::StringArray expectedPrograms()
{
    juce::StringArray names{"Default"};
    for (const auto& path : juce::StringArray::fromTokens (TOLVO_FACTORY_INSTRUMENTS, "|", ""))
        if (const auto xml = juce::XmlDocument::parse (juce::File (path)))
            names.add (xml->getStringAttribute ("name"));
    return names;
}

// Every instrument is a program with its name (the VST3 validator fails a program without one, and
// the LV2 preset takes it as its label), and every program plays: "Default" as a fresh instance does,
// every other one differently.
TEST_P (PluginHostTest, SwitchesBetweenTheInstrumentsAndRendersEach)
{
    const auto expected = expectedPrograms();
    ASSERT_GE (expected.size(), 2) << "the factory's instruments were not found";
    std::vector<std::vector<float>> renders;
    for (int i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE (expected[i].toStdString());
        // A fresh instance for each, switched from the last program first, as a player clicks through.
        auto plugin = load (48000.0, 256);
        ASSERT_NE (plugin, nullptr);
        ASSERT_EQ (plugin->getNumPrograms(), expected.size());
        const int index = programIndex (*plugin, expected[i]);
        ASSERT_GE (index, 0) << "not listed";
        // The VST3 host lists them in the plug-in's own order.
        if (juce::String (GetParam().format) == "VST3")
            EXPECT_EQ (index, i);
        plugin->setCurrentProgram (programIndex (*plugin, expected[expected.size() - 1 - (i == expected.size() - 1)]));
        plugin->setCurrentProgram (index);
        letThePlugInApplyIt();
        EXPECT_EQ (plugin->getCurrentProgram(), index);
        renders.push_back (playNote (*plugin, 48000.0, 256));
        EXPECT_GT (peak (renders.back()), 0.01f);
    }
    auto fresh = load (48000.0, 256);
    ASSERT_NE (fresh, nullptr);
    EXPECT_EQ (renders.front(), playNote (*fresh, 48000.0, 256)) << "\"Default\" is the voice unchanged";
    for (size_t i = 1; i < renders.size(); ++i)
        EXPECT_NE (renders[i], renders.front()) << expected[(int) i];
}

// A project saved with an instrument chosen comes back with it: the same program, the same sound.
TEST_P (PluginHostTest, ASavedStateBringsBackTheChosenInstrument)
{
    auto plugin = load (48000.0, 256);
    ASSERT_NE (plugin, nullptr);
    const int chosen = programIndex (*plugin, expectedPrograms()[expectedPrograms().size() - 1]);
    plugin->setCurrentProgram (chosen);
    letThePlugInApplyIt();
    playNote (*plugin, 48000.0, 256); // an LV2 plug-in takes a change as it runs
    juce::MemoryBlock state;
    plugin->getStateInformation (state);

    auto restored = load (48000.0, 256);
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (state.getData(), (int) state.getSize());
    letThePlugInApplyIt();
    const auto name = expectedPrograms()[expectedPrograms().size() - 1];

    if (juce::String (GetParam().format) == "LV2")
    {
        // An LV2 host keeps the preset it applied last itself, and hands parameters over as the plug-in
        // runs: the restored instance's own state must name the instrument and carry its tone.
        juce::MemoryBlock again;
        restored->getStateInformation (again);
        const auto xml = stateInsideLv2 (again);
        ASSERT_NE (xml, nullptr) << again.toString();
        EXPECT_EQ (xml->getStringAttribute ("instrument"), name);
        EXPECT_NE (xml->getChildByName ("PROFILE"), nullptr);
        return;
    }

    // A VST3 host asks the plug-in for its program, and the restored instance plays exactly as one
    // whose program the host set, and unlike "Default".
    auto direct = load (48000.0, 256);
    auto untouched = load (48000.0, 256);
    ASSERT_TRUE (direct != nullptr && untouched != nullptr);
    direct->setCurrentProgram (chosen);
    letThePlugInApplyIt();
    EXPECT_EQ (restored->getCurrentProgram(), chosen);
    const auto fromState = playNote (*restored, 48000.0, 256);
    EXPECT_EQ (fromState, playNote (*direct, 48000.0, 256));
    EXPECT_NE (fromState, playNote (*untouched, 48000.0, 256));
}

INSTANTIATE_TEST_SUITE_P (BuiltBinaries, PluginHostTest,
                          ::testing::Values (HostCase{"VST3"}, HostCase{"LV2"}),
                          [] (const auto& testInfo) { return std::string (testInfo.param.format); });

// The LV2 description names its maker's mailbox as a mailto: URI; an empty one would resolve to the
// description file itself.
TEST (PluginMetadata, Lv2MakerMailboxIsAMailtoAddress)
{
    juce::String description;
    for (const auto& ttl : juce::File (TOLVO_LV2_PATH).findChildFiles (juce::File::findFiles, false, "*.ttl"))
        description += ttl.loadFileAsString();
    ASSERT_TRUE (description.contains ("foaf:mbox")) << "the bundle describes its maker";
    EXPECT_FALSE (description.contains ("foaf:mbox <>"));
    EXPECT_TRUE (description.contains ("foaf:mbox <mailto:"));
}

#if !JUCE_WINDOWS
// What an LV2 host lists: lv2info (the LV2 reference host's listing) names every instrument as a preset.
TEST (PluginMetadata, Lv2infoListsEveryInstrumentAsAPreset)
{
    const auto bundleFolder = juce::File (TOLVO_LV2_PATH).getParentDirectory().getFullPathName();
    juce::ChildProcess lv2info;
    ASSERT_TRUE (lv2info.start (juce::StringArray{"env", "LV2_PATH=" + bundleFolder, "lv2info", lv2Uri}))
        << "lv2info (lilv-utils) is needed";
    const auto listing = lv2info.readAllProcessOutput();
    ASSERT_EQ (lv2info.getExitCode(), 0u) << listing;
    const auto presets = listing.fromFirstOccurrenceOf ("Presets:", false, false);
    ASSERT_TRUE (presets.isNotEmpty()) << listing;
    for (const auto& name : expectedPrograms())
        EXPECT_TRUE (presets.contains (name)) << name << " is not among\n" << presets;
}
#endif
