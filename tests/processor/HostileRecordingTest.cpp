// Recordings with headers no real recording has: refused quickly, before the player sizes anything
// from them, with a reason, and with the recording already loaded left as it was. The files are
// written by the test: a valid header with one field made impossible.

#include "RecordingFixtures.h"
#include "TestFolder.h"
#include "processor/TolvoProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#if !JUCE_WINDOWS
#include <sys/stat.h>
#endif

#ifndef TOLVO_MP3_FIXTURE
#error "TOLVO_MP3_FIXTURE must name the committed MP3 recording"
#endif

namespace
{
void put16 (std::vector<std::uint8_t>& b, unsigned v)
{
    b.push_back ((std::uint8_t) v);
    b.push_back ((std::uint8_t) (v >> 8));
}
void put32 (std::vector<std::uint8_t>& b, std::uint32_t v)
{
    put16 (b, v & 0xffff);
    put16 (b, v >> 16);
}
void putBigEndian32 (std::vector<std::uint8_t>& b, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back ((std::uint8_t) (v >> shift));
}
void putTag (std::vector<std::uint8_t>& b, const char* tag)
{
    for (int i = 0; i < 4; ++i)
        b.push_back ((std::uint8_t) tag[i]);
}

// A 16-bit PCM WAV whose data chunk claims `claimedBytes` and holds `presentBytes` of zeros.
std::vector<std::uint8_t> wav (unsigned channels, std::uint32_t rate, std::uint32_t claimedBytes,
                               std::uint32_t presentBytes)
{
    std::vector<std::uint8_t> b;
    putTag (b, "RIFF");
    put32 (b, 36 + claimedBytes);
    putTag (b, "WAVE");
    putTag (b, "fmt ");
    put32 (b, 16);
    put16 (b, 1);
    put16 (b, channels);
    put32 (b, rate);
    put32 (b, rate * channels * 2);
    put16 (b, channels * 2);
    put16 (b, 16);
    putTag (b, "data");
    put32 (b, claimedBytes);
    b.resize (b.size() + presentBytes, 0);
    return b;
}

// A short AIFC (uncompressed) whose COMM chunk claims `frames` sample frames of `bits` bits.
std::vector<std::uint8_t> aifc (std::uint32_t frames, std::uint8_t bits = 16)
{
    std::vector<std::uint8_t> b;
    putTag (b, "FORM");
    putBigEndian32 (b, 4 + 12 + 32 + 8 + 8 + 64);
    putTag (b, "AIFC");
    putTag (b, "FVER");
    putBigEndian32 (b, 4);
    putBigEndian32 (b, 0xA2805140);
    putTag (b, "COMM");
    putBigEndian32 (b, 24);
    b.push_back (0);
    b.push_back (1); // one channel
    putBigEndian32 (b, frames);
    b.push_back (0);
    b.push_back (bits);
    // 44100 Hz as an 80-bit extended float
    for (const int byte : {0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0})
        b.push_back ((std::uint8_t) byte);
    putTag (b, "NONE");
    b.push_back (0); // an empty compression name, padded to an even length
    b.push_back (0);
    putTag (b, "SSND");
    putBigEndian32 (b, 8 + 64);
    putBigEndian32 (b, 0);
    putBigEndian32 (b, 0);
    b.resize (b.size() + 64, 0);
    return b;
}

// A short, playable AIFF with one more chunk after its sound.
std::vector<std::uint8_t> aiffWithChunk (const char* tag, const std::vector<std::uint8_t>& content)
{
    auto b = aifc (64);
    putTag (b, tag);
    putBigEndian32 (b, (std::uint32_t) content.size());
    b.insert (b.end(), content.begin(), content.end());
    if (content.size() % 2 != 0)
        b.push_back (0);
    const auto formLength = (std::uint32_t) (b.size() - 8);
    for (int i = 0; i < 4; ++i)
        b[(size_t) (4 + i)] = (std::uint8_t) (formLength >> (24 - 8 * i));
    return b;
}

// A marker chunk that claims `markers` entries in two bytes of count.
std::vector<std::uint8_t> aiffWithMarkers (unsigned markers)
{
    return aiffWithChunk ("MARK", {(std::uint8_t) (markers >> 8), (std::uint8_t) markers});
}

// A category chunk: four bytes the reader skips, then each tag in a zero-padded field of its width
// (50 bytes; 118 after a genre name). A width of 0 leaves the tag's text unpadded.
std::vector<std::uint8_t> aiffWithCategories (const std::vector<std::pair<std::string, std::size_t>>& tags)
{
    std::vector<std::uint8_t> content (4, 0);
    for (const auto& [text, width] : tags)
    {
        const auto fieldStart = content.size();
        content.insert (content.end(), text.begin(), text.end());
        content.resize (std::max (content.size(), fieldStart + width), 0);
    }
    return aiffWithChunk ("cate", content);
}

class HostileRecording : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = uniqueTemporaryPath ("tolvo-hostile-test");
        ASSERT_TRUE (folder.createDirectory());
    }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File write (const char* name, const std::vector<std::uint8_t>& bytes)
    {
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
        return file;
    }

    juce::File folder;
};
} // namespace

TEST_F (HostileRecording, ImpossibleHeadersAreRefusedQuicklyWithAReason)
{
    const auto good = folder.getChildFile ("good.wav");
    ASSERT_TRUE (recordings::writeSine (good, recordings::Format::wav, 44100.0, 2, 2.0, 440.0));

    // A FLAC whose stream header claims a length of days: the 36-bit sample count patched to its top.
    const auto longFlac = folder.getChildFile ("days.flac");
    ASSERT_TRUE (recordings::writeSine (longFlac, recordings::Format::flac, 44100.0, 1, 0.1, 440.0));
    juce::MemoryBlock flac;
    ASSERT_TRUE (longFlac.loadFileAsData (flac));
    ASSERT_GT (flac.getSize(), 26u);
    auto* streamInfo = static_cast<std::uint8_t*> (flac.getData()) + 8; // after "fLaC" and the block header
    streamInfo[13] |= 0x0f;
    for (int i = 14; i < 18; ++i)
        streamInfo[i] = 0xff;
    ASSERT_TRUE (longFlac.replaceWithData (flac.getData(), flac.getSize()));

    const std::vector<juce::File> hostile{
        write ("4096-channels.wav", wav (4096, 44100, 16384 - 44, 16384 - 44)),
        write ("65535-channels.wav", wav (65535, 44100, 0xfffffff0u, 4096)),
        write ("9-channels.wav", wav (9, 44100, 9 * 2 * 100, 9 * 2 * 100)),
        write ("rate-1-hz.wav", wav (1, 1, 2000, 2000)),
        write ("rate-1-mhz.wav", wav (1, 1000000, 2000, 2000)),
        write ("data-claims-more.wav", wav (2, 44100, 4 * 441000, 4096)),
        write ("65535-markers.aif", aiffWithMarkers (65535)),
        write ("7-bit-samples.aif", aifc (64, 7)),
        // Tags the framework's reader would test past the chunk's end: right after the skipped bytes,
        // and after a genre's longer field.
        write ("category-cut-short.aif", aiffWithCategories ({{"A", 0}})),
        write ("category-cut-short-after-genre.aif", aiffWithCategories ({{"Jazz", 118}, {"Ab", 0}})),
        longFlac,
    };

    TolvoProcessor processor;
    processor.setNonRealtime (true);
    processor.prepareToPlay (48000.0, 512);
    ASSERT_TRUE (processor.loadReference (good));
    processor.loopStart = 0.5;
    processor.loopEnd = 1.5;

    for (const auto& file : hostile)
    {
        SCOPED_TRACE (file.getFileName().toStdString());
        juce::String reason;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        EXPECT_FALSE (processor.loadReference (file, &reason));
        // A guard against a refusal that waits on the claimed size (buffers, reads to the end), not a
        // timing: honest refusals take milliseconds even under Wine on a loaded machine.
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 5000.0);
        EXPECT_TRUE (reason.isNotEmpty());
        EXPECT_FALSE (reason.containsAnyOf ("\r\n")) << "a reason is one line";
        EXPECT_EQ (processor.referenceName, "good.wav");
        EXPECT_EQ (processor.loopStart.load(), 0.5);
        EXPECT_EQ (processor.loopEnd.load(), 1.5);
        EXPECT_NEAR (processor.transport.getLengthInSeconds(), 2.0, 1e-3);
    }

    // The edges of what a real recording may be still load.
    const std::vector<juce::File> edges{
        write ("8-channels.wav", wav (8, 44100, 8 * 2 * 4410, 8 * 2 * 4410)),
        write ("8-khz.wav", wav (1, 8000, 1600, 1600)),
        write ("384-khz.wav", wav (2, 384000, 4 * 3840, 4 * 3840)),
        write ("categories.aif", aiffWithCategories ({{"Jazz", 118}, {"Loops", 50}, {"Solo", 50}})),
        // Named for another kind than it is: read as what it is, by its own reader, which holds a
        // claimed length to the sound the file has.
        write ("aifc-named.mp3", aifc (0x7ffffff0u)),
    };
    for (const auto& file : edges)
    {
        SCOPED_TRACE (file.getFileName().toStdString());
        juce::String reason;
        EXPECT_TRUE (processor.loadReference (file, &reason)) << reason;
    }
}

// The reasons a player reads when a recording is refused name the file and say what is wrong with it
// in its own terms; a recording named for another kind is read as what it is.
TEST_F (HostileRecording, RefusalsNameTheFileAndTheFault)
{
    std::vector<std::uint8_t> comment{0x01, 0x2c}; // 300 comments in two bytes of count
    const struct
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* reason; // empty: it loads
    } cases[] = {
        {"empty.wav", wav (2, 44100, 0, 0), "'empty.wav' holds no samples"},
        {"empty.aif", aifc (0), "'empty.aif' holds no samples"},
        {"comments.aif", aiffWithChunk ("COMT", comment), "'comments.aif' holds a comment chunk that claims 300 entries"},
        {"markers.aif", aiffWithMarkers (300), "'markers.aif' holds a marker chunk that claims 300 entries"},
        {"noise.wav", std::vector<std::uint8_t> (400, 0x5a), "'noise.wav' is not a WAV, AIFF, FLAC, Ogg or MP3 recording"},
        {"wav-named.mp3", wav (1, 44100, 88200, 88200), ""},
        {"empty-wav-named.mp3", wav (1, 44100, 0, 0), "'empty-wav-named.mp3' is a WAV file named .mp3, and holds no samples"},
    };
    TolvoProcessor processor;
    processor.setNonRealtime (true);
    processor.prepareToPlay (48000.0, 512);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::String reason;
        const bool loaded = processor.loadReference (write (c.name, c.bytes), &reason);
        EXPECT_EQ (loaded, juce::String (c.reason).isEmpty()) << reason;
        EXPECT_TRUE (reason.startsWith (c.reason)) << reason;
        if (loaded)
        {
            EXPECT_NEAR (processor.transport.getLengthInSeconds(), 1.0, 1e-3);
        }
    }
}

// The MP3 fixture holds exactly one second at 44.1 kHz; mpg123's scan of the whole stream gives its
// true length without the encoder's padding, and the header cannot claim another. Windows' media
// decoder keeps the encoder's delay and padding: at most two frames of 1152 samples more.
TEST_F (HostileRecording, Mp3LengthIsTheRecordingsOwn)
{
    const auto file = folder.getChildFile ("sine.mp3");
    ASSERT_TRUE (juce::File (TOLVO_MP3_FIXTURE).copyFileTo (file));
    TolvoProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    juce::String reason;
    ASSERT_TRUE (processor.loadReference (file, &reason)) << reason;
#if JUCE_WINDOWS
    EXPECT_GE (processor.loopEnd.load(), 1.0 - 1.0 / 44100.0);
    EXPECT_LE (processor.loopEnd.load(), 1.0 + 2 * 1152 / 44100.0);
#else
    EXPECT_NEAR (processor.loopEnd.load(), 1.0, 1.0 / 44100.0);
#endif
}

// A FIFO named like a recording would block the reader for good.
#if !JUCE_WINDOWS
TEST_F (HostileRecording, SpecialFilesAreRefused)
{
    const auto fifo = folder.getChildFile ("fifo.wav");
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    TolvoProcessor processor;
    juce::String reason;
    EXPECT_FALSE (processor.loadReference (fifo, &reason));
    EXPECT_EQ (reason, "it is a FIFO, not a regular file");
}
#endif
