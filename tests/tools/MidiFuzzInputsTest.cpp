// The MIDI fuzzer's seed corpus and every input that once broke the reader, run through the fuzzer's
// entry point, which aborts on any broken property; the sanitizers add their own checks in the
// fuzzing build.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#ifndef TOLVO_FUZZ_FOLDER
#error "TOLVO_FUZZ_FOLDER must name the fuzz folder"
#endif

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

TEST (MidiFuzzInputsTest, CorpusAndRegressionsKeepTheReadersPromises)
{
    namespace fs = std::filesystem;
    int inputs = 0;
    for (const char* folder : {"corpus/midi", "regressions/midi"})
    {
        const fs::path path = fs::path (TOLVO_FUZZ_FOLDER) / folder;
        if (!fs::is_directory (path))
            continue;
        for (const auto& entry : fs::directory_iterator (path))
        {
            if (!entry.is_regular_file() || entry.path().filename().string().front() == '.')
                continue;
            SCOPED_TRACE (entry.path().string());
            std::ifstream in (entry.path(), std::ios::binary);
            const std::vector<std::uint8_t> bytes ((std::istreambuf_iterator<char> (in)),
                                                   std::istreambuf_iterator<char>());
            EXPECT_EQ (LLVMFuzzerTestOneInput (bytes.data(), bytes.size()), 0);
            ++inputs;
        }
    }
    EXPECT_GT (inputs, 0) << "the seed corpus is missing";
}
