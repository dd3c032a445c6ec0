// A long take kept in a temporary file instead of memory: every sample reads back exactly as it went
// in, in order, at random and across pages, the file goes when the take does, a folder that cannot
// take the file is said, and the analysis of a take kept on disk is the analysis of the same take in
// memory, to the last bit.

#include "FileSizeLimit.h"
#include "SignalBuilder.h"
#include "TestFolder.h"

#include "analysis/MonoRecording.h"
#include "analysis/MonoSamples.h"
#include "analysis/RecordingAnalyser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <random>

using namespace analysis;

namespace
{
std::vector<float> noise (size_t count, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    std::vector<float> samples (count);
    for (auto& s : samples)
        s = uniform (random);
    return samples;
}

// Appended in uneven pieces, as a reader's chunks and a renderer's blocks arrive.
MonoSamples keptFrom (const std::vector<float>& samples, size_t spillAfter)
{
    MonoSamples kept (spillAfter);
    std::mt19937 random (7);
    std::uniform_int_distribution<size_t> piece (1, 70000);
    for (size_t at = 0; at < samples.size();)
    {
        const size_t n = std::min (piece (random), samples.size() - at);
        EXPECT_TRUE (kept.append (samples.data() + at, n)) << kept.problem();
        at += n;
    }
    return kept;
}

// The temporary folder for the length of a test: the variables the framework reads it from.
class TemporaryFolder
{
public:
    explicit TemporaryFolder (const juce::File& folder)
    {
        for (const char* name : names)
        {
            const char* old = std::getenv (name);
            previous.push_back (old != nullptr ? std::optional<std::string> (old) : std::nullopt);
            set (name, folder.getFullPathName().toStdString());
        }
    }
    ~TemporaryFolder()
    {
        for (size_t i = 0; i < std::size (names); ++i)
            set (names[i], previous[i]);
    }

private:
    static void set (const char* name, const std::optional<std::string>& value)
    {
#ifdef _WIN32
        _putenv_s (name, value.value_or ("").c_str()); // an empty value removes it
#else
        if (value.has_value())
            ::setenv (name, value->c_str(), 1);
        else
            ::unsetenv (name);
#endif
    }
#ifdef _WIN32
    static constexpr const char* names[] = {"TMP", "TEMP"};
#else
    static constexpr const char* names[] = {"TMPDIR"};
#endif
    std::vector<std::optional<std::string>> previous;
};

class MonoSamplesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = uniqueTemporaryPath ("tolvo-mono-samples-test");
        ASSERT_TRUE (folder.createDirectory());
    }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File folder;
};
} // namespace

TEST_F (MonoSamplesTest, ATakeInItsTemporaryFileReadsBackEverySampleWhereverItIsRead)
{
    const TemporaryFolder temporary (folder);
    constexpr size_t page = MonoSamples::pageSamples;
    const struct
    {
        const char* name;
        size_t count, spillAfter;
    } cases[] = {
        {"in memory, under the limit", 3 * page + 11, 4 * page},
        {"one sample short of a page", page - 1, 0},
        {"pages and a bit", 3 * page + 17, page / 2},
        // more pages than the cache holds, so pages leave it and come back
        {"past the cache", (MonoSamples::cachedPages + 9) * page + 3, 2 * page},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto truth = noise (c.count, (unsigned) c.count);
        {
            auto kept = keptFrom (truth, c.spillAfter);
            ASSERT_EQ (kept.size(), truth.size());
            EXPECT_EQ (kept.inTemporaryFile(), c.count > c.spillAfter);

            size_t wrong = 0;
            for (size_t i = 0; i < truth.size(); ++i)
                wrong += kept[i] != truth[i] ? 1 : 0;
            EXPECT_EQ (wrong, 0u) << "read in order";

            // Jumps back and forth, and between pages that share a place in the cache.
            std::mt19937 random (3);
            std::uniform_int_distribution<size_t> anywhere (0, truth.size() - 1);
            for (int k = 0; k < 20000; ++k)
            {
                const size_t i = k % 3 == 2 ? (anywhere (random) + MonoSamples::cachedPages * page) % truth.size()
                                            : anywhere (random);
                wrong += kept[i] != truth[i] ? 1 : 0;
            }
            EXPECT_EQ (wrong, 0u) << "read at random";

            // Spans that start and end inside pages and cross their edges.
            std::vector<float> span;
            for (const size_t start : {size_t{0}, page - 5, 2 * page + 1, truth.size() / 2})
            {
                const size_t n = std::min (truth.size() - std::min (start, truth.size()), 2 * page + 9);
                span.assign (n, -2.0f);
                kept.copy (std::min (start, truth.size()), n, span.data());
                EXPECT_TRUE (std::equal (span.begin(), span.end(), truth.begin() + (long) std::min (start, truth.size())))
                    << "copied from " << start;
            }

            // A moved take reads the same, from its new owner.
            MonoSamples moved (std::move (kept));
            EXPECT_EQ (moved[truth.size() - 1], truth.back());
            EXPECT_EQ (moved[0], truth.front());
            EXPECT_TRUE (moved.problem().empty()) << moved.problem();
        }
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 0) << "the temporary file goes with the take";
    }
}

// Samples added after some were read (a page read half full) read back as they went in.
TEST_F (MonoSamplesTest, SamplesAddedAfterReadingReadBackToo)
{
    const TemporaryFolder temporary (folder);
    constexpr size_t page = MonoSamples::pageSamples;
    const auto truth = noise (3 * page, 5);
    MonoSamples kept (0);
    ASSERT_TRUE (kept.append (truth.data(), page + 100));
    EXPECT_EQ (kept[page + 99], truth[page + 99]);
    EXPECT_EQ (kept[3], truth[3]);
    ASSERT_TRUE (kept.append (truth.data() + page + 100, 2 * page - 100));
    std::vector<float> back (truth.size());
    kept.copy (0, back.size(), back.data());
    EXPECT_EQ (back, truth);
}

// Where no temporary file can be made the take stays in memory, whole; a temporary file that fills
// (the file-size limit standing in for a full disk) is said, and nothing more is taken.
TEST_F (MonoSamplesTest, NoTemporaryFolderKeepsTheTakeInMemoryAndAFullOneIsSaid)
{
    const auto truth = noise (5 * MonoSamples::pageSamples, 1);
    {
        const TemporaryFolder temporary (folder.getChildFile ("not-there"));
        auto kept = keptFrom (truth, 1000);
        EXPECT_FALSE (kept.inTemporaryFile());
        EXPECT_TRUE (kept.problem().empty()) << kept.problem();
        std::vector<float> back (truth.size());
        kept.copy (0, back.size(), back.data());
        EXPECT_EQ (back, truth);
    }
#ifndef _WIN32
    const TemporaryFolder temporary (folder);
    const FileSizeLimit fullDisk (MonoSamples::pageSamples * sizeof (float));
    ASSERT_TRUE (fullDisk.active);
    MonoSamples kept (0);
    bool taken = true;
    for (size_t at = 0; taken && at < truth.size(); at += 1000)
        taken = kept.append (truth.data() + at, std::min<size_t> (1000, truth.size() - at));
    EXPECT_FALSE (taken);
    EXPECT_NE (kept.problem().find ("full"), std::string::npos) << kept.problem();
    EXPECT_NE (kept.problem().find (folder.getFullPathName().toStdString()), std::string::npos) << kept.problem();
    EXPECT_FALSE (kept.append (truth.data(), 10)) << "nothing more is taken once it failed";
#endif
}

// A phrase with legato steps, vibrato, a trill and breath noise, analysed in memory and from its
// temporary file (across pages of it): every pitch frame, onset, note and spectrum is the same.
TEST_F (MonoSamplesTest, TheAnalysisOfATakeOnDiskIsTheAnalysisOfItInMemory)
{
    const TemporaryFolder temporary (folder);
    constexpr double rate = 48000.0;
    const signals::Tone tone{
        [] (double t)
        {
            if (t < 0.3 || (t > 2.2 && t < 2.5))
                return 0.0;
            if (t < 1.0)
                return signals::noteHz (62);
            if (t < 1.6)
                return signals::noteHz (66) * std::pow (2.0, 0.3 / 12.0 * std::sin (2.0 * std::numbers::pi * 5.5 * t));
            if (t < 2.2)
                return signals::noteHz (std::fmod (t, 0.125) < 0.0625 ? 69 : 71);
            return signals::noteHz (57);
        },
        [] (double t) { return std::min (1.0, std::max (0.0, std::min (t - 0.3, 4.2 - t) / 0.04)); },
        signals::reedHarmonics()};
    auto samples = signals::render (tone, 4.4, rate);
    signals::addNoise (samples, 0.002);

    const auto inMemory = RecordingAnalyser::analyse (MonoRecording::fromSamples (samples, rate));
    auto onDisk = keptFrom (samples, 0);
    ASSERT_TRUE (onDisk.inTemporaryFile());
    const auto fromDisk = RecordingAnalyser::analyse (MonoRecording::fromSamples (std::move (onDisk), rate));

    ASSERT_EQ (inMemory.refusal, "");
    EXPECT_EQ (fromDisk.refusal, "");
    EXPECT_GE (inMemory.notes.size(), 4u);
    EXPECT_EQ (fromDisk.a4Hz, inMemory.a4Hz);
    EXPECT_EQ (fromDisk.onsets, inMemory.onsets);

    ASSERT_EQ (fromDisk.pitch.size(), inMemory.pitch.size());
    for (size_t i = 0; i < inMemory.pitch.size(); ++i)
    {
        const auto &a = inMemory.pitch[i], &b = fromDisk.pitch[i];
        ASSERT_TRUE (a.f0Hz == b.f0Hz && a.confidence == b.confidence && a.levelDb == b.levelDb) << "frame " << i;
    }
    ASSERT_EQ (fromDisk.notes.size(), inMemory.notes.size());
    for (size_t n = 0; n < inMemory.notes.size(); ++n)
    {
        const auto &a = inMemory.notes[n], &b = fromDisk.notes[n];
        SCOPED_TRACE (n);
        EXPECT_EQ (a.midiNote, b.midiNote);
        EXPECT_EQ (a.startSeconds, b.startSeconds);
        EXPECT_EQ (a.endSeconds, b.endSeconds);
        EXPECT_EQ (a.velocity, b.velocity);
        EXPECT_EQ (a.trillSemitones, b.trillSemitones);
        EXPECT_EQ (a.loudnessDb, b.loudnessDb);
        EXPECT_EQ (a.vibratoRateHz, b.vibratoRateHz);
        EXPECT_EQ (a.attackSeconds, b.attackSeconds);
        EXPECT_EQ (a.scoopCents, b.scoopCents);
    }
    using Frames = std::vector<HarmonicFrame> RecordingAnalysis::*;
    for (const Frames frames : {&RecordingAnalysis::frames, &RecordingAnalysis::briefNoteFrames})
    {
        const auto &a = inMemory.*frames, &b = fromDisk.*frames;
        ASSERT_EQ (a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i)
            ASSERT_TRUE (a[i].harmonicDb == b[i].harmonicDb && a[i].noiseDb == b[i].noiseDb &&
                         a[i].levelDb == b[i].levelDb && a[i].centroidHz == b[i].centroidHz)
                << "spectrum " << i;
    }
    EXPECT_FALSE (inMemory.frames.empty());
}
