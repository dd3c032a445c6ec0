// The built plug-in binaries, loaded the way a DAW loads them: through the framework's own VST3 and
// LV2 hosting, with no link to the instrument's classes. Instantiate, prepare at two rates, play a
// note, and hand the state back and forth through the host.

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>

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
            // The binary sits in Tolvo.vst3/Contents/<architecture>/; hosts are given the bundle.
            const auto bundle =
                juce::File (TOLVO_VST3_PATH).getParentDirectory().getParentDirectory().getParentDirectory();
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

// The VST3 validator fails a program without a name; the LV2 preset takes the same name as its label.
// (The framework's VST3 wrapper lists programs to a host only when there are several.)
TEST_P (PluginHostTest, TheProgramHasAName)
{
    auto plugin = load (48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    if (juce::String (GetParam().format) == "LV2")
        ASSERT_EQ (plugin->getNumPrograms(), 1);
    for (int i = 0; i < plugin->getNumPrograms(); ++i)
        EXPECT_EQ (plugin->getProgramName (i), "Default");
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
