// The demo as a listener hears it after pressing "Ref + synth": the chosen segment of the recording,
// then the recording falls silent and the built-in phrase answers with the events of that segment at
// their distances from its start; the stop request and the end give back the articulation; the loop
// switch repeats it; and the audio thread never waits for the transport to stop.

#include "ProcessorFixture.h"
#include "RecordingFixtures.h"
#include "TestFolder.h"

#include <chrono>
#include <type_traits>

namespace
{
// The codes reach the processor's int atomics only through toInt and fromInt, so neither a bare number
// nor another code's value can be posted by mistake.
template <typename Code>
constexpr bool convertsOnlyOnPurpose = !std::is_convertible_v<Code, int> && !std::is_convertible_v<int, Code>;
static_assert (convertsOnlyOnPurpose<DemoCommand> && convertsOnlyOnPurpose<DemoState> &&
               convertsOnlyOnPurpose<AttackType> && convertsOnlyOnPurpose<VibratoChoice>);

// The phrase as a listener's sequencer would write it: time, then the message on channel 1.
struct Row
{
    double time;
    juce::uint8 status, data1, data2;
};
constexpr Row phrase[31] = {
    {0, 0xb0, 1, 76},      {0, 0x90, 24, 127},    {0, 0x90, 27, 127},    {0, 0x90, 32, 127},
    {0, 0x90, 33, 127},    {1.82, 0x90, 61, 114}, {3.04, 0x90, 31, 127}, {3.05, 0x90, 64, 102},
    {3.06, 0x80, 61, 0},   {3.22, 0x90, 32, 127}, {3.93, 0x90, 63, 95},  {3.94, 0x80, 64, 0},
    {4.55, 0x90, 64, 108}, {4.56, 0x80, 63, 0},   {4.655, 0x90, 66, 95}, {4.665, 0x80, 64, 0},
    {4.705, 0x90, 64, 102}, {4.715, 0x80, 66, 0}, {6.55, 0x90, 66, 83},  {6.56, 0x80, 64, 0},
    {6.77, 0x90, 68, 83},  {6.78, 0x80, 66, 0},   {6.86, 0x90, 64, 89},  {6.87, 0x80, 68, 0},
    {6.96, 0x90, 68, 83},  {6.97, 0x80, 64, 0},   {7.02, 0x90, 64, 83},  {7.03, 0x80, 68, 0},
    {7.16, 0x90, 66, 89},  {7.17, 0x80, 64, 0},   {8.0, 0x80, 66, 0},
};

struct Event
{
    std::int64_t sample;
    juce::uint8 status, data1, data2;
    bool operator== (const Event&) const = default;
};

void PrintTo (const Event& e, std::ostream* os)
{
    *os << "{" << e.sample << ": " << std::hex << (int) e.status << std::dec << " " << (int) e.data1 << " "
        << (int) e.data2 << "}";
}

struct Articulation
{
    float wheel;
    int type;
    bool autoVib, fastVib;
    int trill;
    bool continuous;
    bool operator== (const Articulation&) const = default;

    static Articulation of (const TolvoProcessor& p)
    {
        return {p.modWheel.load(),    p.articulationType.load(), p.autoVibrato.load(),
                p.fastVibrato.load(), p.trillInterval.load(),    p.trillContinuous.load()};
    }
    void storeInto (TolvoProcessor& p) const
    {
        p.modWheel = wheel;
        p.articulationType = type;
        p.autoVibrato = autoVib;
        p.fastVibrato = fastVib;
        p.trillInterval = trill;
        p.trillContinuous = continuous;
    }
};

void PrintTo (const Articulation& a, std::ostream* os)
{
    *os << "{wheel " << a.wheel << ", type " << a.type << ", auto " << a.autoVib << ", fast " << a.fastVib
        << ", trill " << a.trill << ", continuous " << a.continuous << "}";
}

// Far from the phrase's own set-up, so a restore is plain to see.
constexpr Articulation before{0.2f, toInt (AttackType::shortAttack), false, false, 1, false};

class Demo : public ProcessorFixture
{
protected:
    void SetUp() override
    {
        folder = uniqueTemporaryPath ("tolvo-demo-test");
        ASSERT_TRUE (folder.createDirectory());
        recording = folder.getChildFile ("ramp.wav");
        ASSERT_TRUE (recordings::writeTimeRamp (recording, 48000.0, 9.0));
    }
    void TearDown() override
    {
        processor.reset();
        folder.deleteRecursively();
    }

    void prepareOffline (bool load = true)
    {
        prepare (48000.0, block);
        processor->setNonRealtime (true);
        setParameter ("refLevel", 0.0f);
        if (load)
        {
            ASSERT_TRUE (processor->loadReference (recording));
        }
    }

    // One block; the demo's events come back in the block's MIDI buffer, placed on the timeline.
    void step()
    {
        midi.ensureSize (4096);
        audio.setSize (2, block, false, false, true);
        audio.clear();
        processor->processBlock (audio, midi);
        for (const auto m : midi)
            events.push_back ({elapsed + m.samplePosition, m.data[0], m.data[1], m.data[2]});
        midi.clear();
        left.insert (left.end(), audio.getReadPointer (0), audio.getReadPointer (0) + block);
        const auto k = (unsigned int) processor->referenceRingCount.load();
        for (unsigned int j = 0; j < (unsigned int) block; ++j)
            reference.push_back (processor->referenceRing[(k - (unsigned int) block + j) & TolvoProcessor::ringMask]);
        elapsed += block;
    }

    int block = 512;
    juce::File folder, recording;
    std::int64_t elapsed = 0;
    std::vector<Event> events;
    std::vector<float> left, reference; // the output's left channel, and the reference path alone
};

// What the events of a segment [a, b] must be, taken from the phrase's table.
std::vector<Event> expectedEvents (double a, double b, std::int64_t length, std::int64_t blockEndingPast2L)
{
    std::vector<Event> expected;
    for (const auto& row : phrase)
    {
        if (row.time > 0 && (row.time < a || row.time > b))
            continue;
        const auto offset = row.time > 0 ? (std::int64_t) ((row.time - a) * 48000.0) : 0;
        expected.push_back ({length + offset, row.status, row.data1, row.data2});
    }
    expected.push_back ({blockEndingPast2L + 511, 0xb0, 123, 0}); // after the block's last answer events
    std::stable_sort (expected.begin(), expected.end(),
                      [] (const Event& x, const Event& y) { return x.sample < y.sample; });
    return expected;
}
} // namespace

// A = 3 s, B = 5 s: the recording plays from 3 to 5 s, then rows 0-4 act at once, rows 6-17 at their
// times minus 3 s, rows 5 and 18-30 never, and the demo ends 2 s later with the articulation back.
// The same for the whole recording, for B before A, for B within 0.05 s of A, and for rows that lie
// exactly on A and B, which belong to the segment.
TEST_F (Demo, PlaysTheSegmentThenTheAnswerAndEnds)
{
    const struct
    {
        double a, b;       // loop points
        double from, to;   // the segment the demo must use
    } cases[] = {{3.0, 5.0, 3.0, 5.0},   {0.0, 9.0, 0.0, 9.0},    {5.0, 3.0, 0.0, 9.0},
                 {4.0, 4.04, 0.0, 9.0},  {3.04, 4.55, 3.04, 4.55}}; // rows 6 and 12 right on A and B

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.a);
        prepareOffline();
        events.clear();
        left.clear();
        reference.clear();
        elapsed = 0;
        before.storeInto (*processor);
        processor->loopStart = c.a;
        processor->loopEnd = c.b;
        processor->demoCommand = toInt (DemoCommand::start);

        const auto length = (std::int64_t) ((c.to - c.from) * 48000.0);
        std::int64_t endBlock = -1;
        bool sawSetUp = false;
        while (endBlock < 0 && elapsed < 20 * 48000)
        {
            const auto blockStart = elapsed;
            step();
            const int state = processor->demoState.load();
            if (blockStart + block <= length)
            {
                ASSERT_EQ (state, toInt (DemoState::playingReference)) << "at " << blockStart;
                ASSERT_TRUE (processor->transport.isPlaying());
            }
            else if (state == toInt (DemoState::answering))
            {
                ASSERT_FALSE (processor->transport.isPlaying()) << "stopped once the segment is over";
                if (!sawSetUp)
                {
                    sawSetUp = true;
                    EXPECT_EQ (processor->articulationType.load(), toInt (AttackType::swell))
                        << "the phrase's set-up acted";
                    EXPECT_TRUE (processor->fastVibrato.load());
                }
            }
            else if (state == toInt (DemoState::idle))
                endBlock = blockStart;
        }
        ASSERT_EQ (endBlock, (2 * length) / block * block) << "ends in the block that passes 2 L";

        EXPECT_EQ (events, expectedEvents (c.from, c.to, length, endBlock));
        EXPECT_EQ (Articulation::of (*processor), before);

        // The recording's own time, heard through the segment (after the first 30 ms, in which the
        // reference level ramps up from silence): from A to B, then silence.
        for (std::int64_t i = 1440; i < length; i += 4801)
            ASSERT_NEAR (left[(size_t) i] * 100.0, c.from + (double) i / 48000.0, 2e-4) << i;
        for (std::int64_t i = length; i < (std::int64_t) reference.size(); ++i)
            ASSERT_EQ (reference[(size_t) i], 0.0f) << "the recording is silent after B, at " << i;
        double answer = 0.0;
        for (std::int64_t i = length; i < (std::int64_t) left.size(); ++i)
            answer = std::max (answer, (double) std::abs (left[(size_t) i]));
        EXPECT_GT (answer, 0.05) << "the instrument answers";
    }
}

// "Stop demo" gives back what was saved at the start; the factors and the Once toggle are not saved.
TEST_F (Demo, StopRequestRestoresTheArticulation)
{
    prepareOffline();
    before.storeInto (*processor);
    processor->loopStart = 3.0;
    processor->loopEnd = 5.0;
    processor->demoCommand = toInt (DemoCommand::start);
    while (elapsed < 2 * 96000 - 4 * block)
        step();
    ASSERT_EQ (processor->demoState.load(), toInt (DemoState::answering));
    ASSERT_NE (Articulation::of (*processor), before);

    processor->vibratoAmount = 1.7f;
    processor->onceTrillUsed = 1;
    processor->loopStart = 1.0; // A and B moved during the demo change nothing
    processor->demoCommand = toInt (DemoCommand::stop);
    events.clear();
    step();

    EXPECT_EQ (processor->demoState.load(), toInt (DemoState::idle));
    EXPECT_EQ (Articulation::of (*processor), before);
    EXPECT_EQ (processor->vibratoAmount.load(), 1.7f);
    EXPECT_EQ (processor->onceTrillUsed.load(), 1);
    EXPECT_FALSE (processor->transport.isPlaying());
    ASSERT_FALSE (events.empty());
    EXPECT_EQ (events.front(), (Event{elapsed - block, 0xb0, 123, 0}));

    // A stop request while idle, and a start request while running, are dropped.
    processor->demoCommand = toInt (DemoCommand::stop);
    step();
    EXPECT_EQ (processor->demoState.load(), toInt (DemoState::idle));
}

// Stopping mid-segment fades the recording out within a few milliseconds (256 samples) and leaves
// silence after.
TEST_F (Demo, StopDuringTheSegmentFadesTheRecordingOut)
{
    prepareOffline();
    processor->loopStart = 3.0;
    processor->loopEnd = 5.0;
    processor->demoCommand = toInt (DemoCommand::start);
    for (int b = 0; b < 20; ++b)
        step();
    processor->demoCommand = toInt (DemoCommand::stop);
    left.clear();
    step();
    EXPECT_NEAR (left[0] * 100.0, 3.0 + 20.0 * block / 48000.0, 1e-3) << "the block still starts sounding";
    for (int i = 256; i < block; ++i)
        ASSERT_EQ (left[(size_t) i], 0.0f) << i;
    EXPECT_FALSE (processor->transport.isPlaying());
}

// With nothing loaded there is nothing to answer: the request is dropped, nothing is sent and the
// player's articulation stays exactly as it was (it once became the phrase's set-up, for good).
TEST_F (Demo, WithNothingLoadedItDoesNotStartAndChangesNothing)
{
    prepareOffline (false);
    before.storeInto (*processor);
    processor->demoCommand = toInt (DemoCommand::start);
    for (int b = 0; b < 4; ++b)
        step();
    EXPECT_EQ (processor->demoState.load(), toInt (DemoState::idle));
    EXPECT_TRUE (events.empty());
    EXPECT_EQ (Articulation::of (*processor), before);
}

// However the demo ends, the player gets back what was saved: at its natural end even when the answer's
// set-up falls in the very block in which it ends (a segment shorter than half a block), after a stop,
// after a new recording; and a state saved or loaded while it plays is the player's, not the demo's.
TEST_F (Demo, EveryEndGivesBackTheSavedArticulation)
{
    constexpr Articulation loaded{0.9f, toInt (AttackType::soft), true, false, 2, true};
    enum class Road { endInOneBlock, stop, newRecording, stateSavedDuring, stateLoadedDuring };
    for (const auto road : {Road::endInOneBlock, Road::stop, Road::newRecording, Road::stateSavedDuring,
                            Road::stateLoadedDuring})
    {
        SCOPED_TRACE ((int) road);
        block = road == Road::endInOneBlock ? 8192 : 512;
        prepareOffline();
        before.storeInto (*processor);
        processor->loopStart = road == Road::endInOneBlock ? 3.0 : 3.04;
        processor->loopEnd = road == Road::endInOneBlock ? 3.06 : 4.55; // a row right on B: due at 2 L
        processor->demoCommand = toInt (DemoCommand::start);
        step();
        if (road != Road::endInOneBlock)
        {
            while (processor->demoState.load() != toInt (DemoState::answering))
                step();
            ASSERT_NE (Articulation::of (*processor), before) << "the phrase's set-up acted";
        }

        juce::MemoryBlock savedDuring, loadedState;
        switch (road)
        {
            case Road::stop:
                processor->demoCommand = toInt (DemoCommand::stop);
                step();
                break;
            case Road::newRecording:
                ASSERT_TRUE (processor->loadReference (recording));
                step();
                break;
            case Road::stateSavedDuring:
                processor->getStateInformation (savedDuring);
                break;
            case Road::stateLoadedDuring:
            {
                TolvoProcessor other;
                loaded.storeInto (other);
                other.getStateInformation (loadedState);
                processor->setStateInformation (loadedState.getData(), (int) loadedState.getSize());
                break;
            }
            case Road::endInOneBlock:
                break;
        }
        for (int b = 0; b < 400 && processor->demoState.load() != toInt (DemoState::idle); ++b)
            step();
        ASSERT_EQ (processor->demoState.load(), toInt (DemoState::idle));
        EXPECT_EQ (Articulation::of (*processor), road == Road::stateLoadedDuring ? loaded : before);

        if (road == Road::stateSavedDuring)
        {
            TolvoProcessor restored;
            restored.setStateInformation (savedDuring.getData(), (int) savedDuring.getSize());
            EXPECT_EQ (Articulation::of (restored), before) << "the saved state holds the player's articulation";
        }
        // Nothing the answer played is left sounding once it is over.
        step();
        EXPECT_TRUE (voice().getHeldNotes().empty()) << "a note of the answer outlived the demo";
    }
}

// With the loop switch on, the demo starts over from A, plays the same segment again, and the
// articulation is not given back between the repetitions.
TEST_F (Demo, LoopSwitchRepeatsItFromA)
{
    prepareOffline();
    processor->loopStart = 2.0;
    processor->loopEnd = 2.5;
    processor->loopEnabled = true;
    before.storeInto (*processor);
    processor->demoCommand = toInt (DemoCommand::start);

    const std::int64_t length = 24000;
    while (elapsed <= 2 * length)
        step();
    const auto firstPass = left; // the first pass, its first 30 ms ramping up from silence
    ASSERT_EQ (processor->demoState.load(), toInt (DemoState::playingReference)) << "back to the segment";
    EXPECT_TRUE (processor->transport.isPlaying());
    EXPECT_EQ (processor->articulationType.load(), toInt (AttackType::swell))
        << "not restored between repetitions";

    const auto repeatStart = (std::int64_t) left.size();
    while (elapsed < repeatStart + length)
        step();
    for (std::int64_t i = 1440; i < length; i += 997)
        EXPECT_NEAR (left[(size_t) (repeatStart + i)], firstPass[(size_t) i], 1e-6) << i;
    // Past its few milliseconds of fade-in, the repeat reads A plus the time since it began.
    const int pastFade = 300;
    EXPECT_NEAR (left[(size_t) (repeatStart + pastFade)] * 100.0, 2.0 + pastFade / 48000.0, 1e-3)
        << "the repeat begins at A";
}

// Live (with the reader thread), the blocks in which the audio thread stops the transport return at
// once: the framework's own stop would wait for a block call that only this thread can make.
TEST_F (Demo, BlocksThatStopTheTransportReturnPromptly)
{
    prepare (48000.0, block);
    ASSERT_TRUE (processor->loadReference (recording));
    processor->loopStart = 1.0;
    processor->loopEnd = 1.1; // L = 4800: the segment ends in the tenth block

    using Clock = std::chrono::steady_clock;
    const auto timedStep = [this]
    {
        const auto start = Clock::now();
        step();
        return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
    };

    processor->demoCommand = toInt (DemoCommand::start);
    double slowest = 0.0;
    for (int b = 0; b < 10; ++b)
        slowest = std::max (slowest, timedStep());
    EXPECT_EQ (processor->demoState.load(), toInt (DemoState::answering));
    EXPECT_FALSE (processor->transport.isPlaying());
    EXPECT_LT (slowest, 200.0) << "ms for the slowest block, the one that ended the segment included";

    // The stop request while the recording plays.
    for (int b = 0; b < 40; ++b)
        step();
    processor->demoCommand = toInt (DemoCommand::start);
    step();
    ASSERT_TRUE (processor->transport.isPlaying());
    processor->demoCommand = toInt (DemoCommand::stop);
    EXPECT_LT (timedStep(), 200.0);
    EXPECT_FALSE (processor->transport.isPlaying());
}
