// Every fuzz target's seed corpus and every input that once broke a door, run through that target's
// own entry point, which aborts on any broken property: each input sits at the end of a readable page,
// so an over-read ends the program, and must return within ten seconds. The sanitizers add their own
// checks in the fuzzing build.

#include "PageEndBytes.h"
#include "RegressionInput.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <vector>

#ifndef TOLVO_FUZZ_FOLDER
#error "TOLVO_FUZZ_FOLDER must name the fuzz folder"
#endif

extern "C" int fuzz_state_input (const std::uint8_t* data, std::size_t size);
extern "C" int fuzz_reference_input (const std::uint8_t* data, std::size_t size);
extern "C" int fuzz_settings_input (const std::uint8_t* data, std::size_t size);
extern "C" int fuzz_midi_input (const std::uint8_t* data, std::size_t size);
extern "C" int fuzz_tuning_input (const std::uint8_t* data, std::size_t size);

namespace
{
struct Target
{
    const char* name; // the folder under corpus/ and regressions/
    int (*entry) (const std::uint8_t*, std::size_t);
};

class FuzzInputsTest : public ::testing::TestWithParam<Target>
{
};

TEST_P (FuzzInputsTest, CorpusAndRegressionsKeepTheDoorsPromises)
{
    const auto target = GetParam();
    int inputs = 0;
    for (const char* kind : {"corpus", "regressions"})
    {
        const auto folder = juce::File (TOLVO_FUZZ_FOLDER).getChildFile (kind).getChildFile (target.name);
        auto files = folder.findChildFiles (juce::File::findFiles, false);
        files.sort();
        for (const auto& file : files)
        {
            if (file.getFileName().startsWithChar ('.'))
                continue;
            SCOPED_TRACE (file.getFullPathName().toStdString());
            const auto block = regressionInput (file);
            const auto* first = static_cast<const std::uint8_t*> (block.getData());
            const std::vector<std::uint8_t> bytes (first, first + block.getSize());
            auto done = std::async (std::launch::async,
                                    [&]
                                    {
                                        const PageEndBytes placed (bytes);
                                        return target.entry (placed.data(), bytes.size());
                                    });
            if (done.wait_for (std::chrono::seconds (10)) != std::future_status::ready)
            {
                std::fprintf (stderr, "%s did not return within 10 s\n", file.getFullPathName().toRawUTF8());
                std::_Exit (1);
            }
            EXPECT_EQ (done.get(), 0);
            ++inputs;
        }
    }
    EXPECT_GT (inputs, 0) << "the seed corpus is missing";
}

INSTANTIATE_TEST_SUITE_P (EveryTarget, FuzzInputsTest,
                          ::testing::Values (Target{"state", fuzz_state_input}, Target{"reference", fuzz_reference_input},
                                             Target{"settings", fuzz_settings_input}, Target{"midi", fuzz_midi_input},
                                             Target{"tuning", fuzz_tuning_input}),
                          [] (const ::testing::TestParamInfo<Target>& target) { return std::string (target.param.name); });
} // namespace
