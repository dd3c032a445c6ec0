// The engine on its own keeps the audio thread's promise: once prepared it allocates nothing while it
// renders, at every rate and block size, under a long stream of random MIDI given as plain events (no
// framework in sight), with the input switching between standard and MPE, tuning messages followed and
// the settings moved between blocks; and what it renders stays finite and bounded.

#include "AllocationCounter.h"
#include "engine/TolvoEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace
{
// What a headless caller hands the engine: the bytes of one message at its sample.
struct Event
{
    int samplePosition;
    const std::uint8_t* data;
    int numBytes;
};

// A block's messages, made before the block so that nothing the test does is counted.
struct Block
{
    std::vector<std::vector<std::uint8_t>> messages;
    std::vector<Event> events;
};

Block randomBlock (int numSamples, std::mt19937& rng)
{
    const auto value = [&rng] (int top) { return (int) (rng() % (unsigned) (top + 1)); };
    Block block;
    const int count = numSamples >= 300 ? numSamples / 300 + value (2) : value (1);
    for (int e = 0; e < count; ++e)
    {
        const auto channel = (std::uint8_t) value (15);
        const auto data = [&value] { return (std::uint8_t) value (127); };
        switch (value (9))
        {
            case 0:
            case 1: block.messages.push_back ({(std::uint8_t) (0x90 | channel), (std::uint8_t) (36 + value (60)), data()}); break;
            case 2: block.messages.push_back ({(std::uint8_t) (0x80 | channel), (std::uint8_t) (36 + value (60)), 0}); break;
            case 3: block.messages.push_back ({(std::uint8_t) (0x90 | channel), (std::uint8_t) value (35), data()}); break;
            case 4: block.messages.push_back ({(std::uint8_t) (0xb0 | channel), (std::uint8_t) value (127), data()}); break;
            case 5: block.messages.push_back ({(std::uint8_t) (0xb0 | channel), (std::uint8_t) (1 + 32 * value (1)), data()}); break;
            case 6: block.messages.push_back ({(std::uint8_t) (0xe0 | channel), data(), data()}); break;
            case 7: block.messages.push_back ({(std::uint8_t) (0xd0 | channel), data()}); break;
            case 8: // a single-note retuning, real-time form
                block.messages.push_back ({0xf0, 0x7f, 0x7f, 0x08, 0x02, 0x00, 0x01, (std::uint8_t) (36 + value (60)),
                                           (std::uint8_t) (36 + value (60)), data(), data(), 0xf7});
                break;
            default: block.messages.push_back ({(std::uint8_t) (0xb0 | channel), 6, (std::uint8_t) value (24)}); break;
        }
    }
    std::vector<int> positions;
    for (size_t i = 0; i < block.messages.size(); ++i)
        positions.push_back (value (numSamples - 1));
    std::sort (positions.begin(), positions.end());
    for (size_t i = 0; i < block.messages.size(); ++i)
        block.events.push_back ({positions[i], block.messages[i].data(), (int) block.messages[i].size()});
    return block;
}

struct Case
{
    double rate;
    int maxBlock;
};

class EngineRealtimeTest : public ::testing::TestWithParam<Case>
{
};

TEST_P (EngineRealtimeTest, RendersRandomMidiWithoutAllocatingAndStaysBounded)
{
    const auto [rate, maxBlock] = GetParam();
    std::mt19937 rng (0x5eed + (unsigned) rate + (unsigned) maxBlock);
    TolvoEngine engine;
    engine.followTuningMessages = true;
    engine.setKnob (TolvoEngine::roomKnob, 0.6f);
    engine.prepare (rate, maxBlock);

    const auto total = (std::int64_t) (6.0 * rate);
    long allocations = 0;
    float peak = 0.0f;
    bool finite = true;
    std::int64_t sounding = 0;
    for (std::int64_t done = 0; done < total;)
    {
        const int n = 1 + (int) (rng() % (unsigned) maxBlock);
        const auto block = randomBlock (n, rng);
        // Between blocks, as a shell would: the input's kind and a slider move.
        if (rng() % 50 == 0)
            engine.mpeInput = !engine.mpeInput.load();
        if (rng() % 20 == 0)
            engine.vibratoAmount = (float) (rng() % 200) / 100.0f;
        {
            const AllocationWindow window;
            engine.render (n, block.events);
            allocations += window.count();
        }
        for (const float* side : {engine.left(), engine.right()})
            for (int i = 0; i < n; ++i)
            {
                finite = finite && std::isfinite (side[i]);
                peak = std::max (peak, std::abs (side[i]));
                sounding += side[i] != 0.0f ? 1 : 0;
            }
        done += n;
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_TRUE (finite);
    EXPECT_LT (peak, 16.0f);
    EXPECT_GT (sounding, total) << "the random notes must sound through most of the render";
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, EngineRealtimeTest,
                          ::testing::Values (Case{8000.0, 1}, Case{44100.0, 64}, Case{48000.0, 4096},
                                             Case{192000.0, 700}),
                          [] (const auto& tested)
                          { return std::to_string ((int) tested.param.rate) + "Hz" + std::to_string (tested.param.maxBlock); });
} // namespace
