// The plug-in's entry point, through which the VST3 and LV2 wrappers and the standalone holder create
// the instrument: whatever the wrapper, the processor it returns listens to a recording it loads and
// answers the demo with the notes heard there, not with the built-in phrase.

#include "TestFolder.h"
#include "TonePhrase.h"

#include "processor/TolvoProcessor.h"

#include <gtest/gtest.h>

#include <memory>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

TEST (PluginEntry, EveryWrapperGetsAnInstrumentThatTranscribesWhatItLoads)
{
    const juce::ScopedJuceInitialiser_GUI framework;
    const auto folder = uniqueTemporaryPath ("tolvo-plugin-entry-test");
    ASSERT_TRUE (folder.createDirectory());
    const auto recording = folder.getChildFile ("melody.wav");
    ASSERT_TRUE (tones::writeMelody (recording));

    const juce::AudioProcessor::WrapperType wrappers[] = {juce::AudioProcessor::wrapperType_VST3,
                                                          juce::AudioProcessor::wrapperType_LV2,
                                                          juce::AudioProcessor::wrapperType_Standalone};
    for (const auto wrapper : wrappers)
    {
        SCOPED_TRACE (juce::AudioProcessor::getWrapperTypeDescription (wrapper));
        // What each wrapper does before it calls the entry point.
        juce::AudioProcessor::setTypeOfNextNewPlugin (wrapper);
        std::unique_ptr<juce::AudioProcessor> created (createPluginFilter());
        auto* instrument = dynamic_cast<TolvoProcessor*> (created.get());
        ASSERT_NE (instrument, nullptr);
        EXPECT_EQ (instrument->wrapperType, wrapper);
        instrument->setNonRealtime (true);
        instrument->prepareToPlay (48000.0, 512);

        ASSERT_TRUE (instrument->loadReference (recording));
        ASSERT_TRUE (instrument->demoAnswer.waitUntilSettled (60000));
        const auto status = instrument->demoAnswer.status();
        EXPECT_EQ (status.stage, DemoAnswer::Stage::ready) << status.reason;
        EXPECT_FALSE (status.builtIn) << "the built-in phrase answers only when nothing listens";
        EXPECT_EQ (status.notes, (int) tones::melody.size());
        EXPECT_NEAR (status.tuningA4Hz, 440.0f, 1.0f);
        instrument->releaseResources();
    }
    folder.deleteRecursively();
}
