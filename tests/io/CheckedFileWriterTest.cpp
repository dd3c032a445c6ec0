// The one file writer on a full disk (the system's file-size limit stands in for it): the old file
// stays byte for byte, the failure names the file, and no temporary is left; and the set commit that
// puts several files in place as one step.

#include "io/CheckedFileWriter.h"
#include "io/FileSetCommit.h"

#include "FileSizeLimit.h"
#include "TestFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace
{
// Runs each test in its own temporary folder and judges the writers by what is left there: the
// target's bytes, the number of entries and the failure text. A typical test puts an old file in
// place, then holds a FileSizeLimit in an inner block while a CheckedFileWriter or FileSetCommit
// does its work, and checks the folder once that block has closed. This order matters: the old
// file is written before the limit applies, and leftovers are counted only after the writer has
// been destroyed. Successful writes are tested too, so a writer that merely refused everything
// would not pass.
class CheckedFileWriterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = uniqueTemporaryPath ("tolvo-checked-writer");
        ASSERT_TRUE (folder.createDirectory());
    }
    void TearDown() override { folder.deleteRecursively(); }

    // Counts the folder's direct children of either kind, so a temporary left beside the target
    // shows up as one entry too many.
    int filesInFolder() const { return folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories); }

    juce::File folder;
};

// A missing file gives an empty block, the same as an empty file, so callers that care about the
// difference must check existence as well.
juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

// Cycles through 23 characters from `first`: 'a' runs to 'w', and 'A' to 'W'. Old and new contents
// therefore differ in every byte, and since 23 does not divide 100, a dropped or repeated 100-byte
// piece would shift the pattern.
std::string pattern (size_t size, char first)
{
    std::string text (size, ' ');
    for (size_t i = 0; i < size; ++i)
        text[i] = (char) (first + (char) (i % 23));
    return text;
}
} // namespace

TEST_F (CheckedFileWriterTest, AFullDiskLeavesTheOldFileAsItWas)
{
    const std::uint64_t limit = 4096;
    // In the last case 4097 bytes go out in pieces of 100: forty pieces reach 4000, and the final
    // 97 bytes end one past the limit of 4096.
    const struct
    {
        const char* what;
        size_t oldBytes; // 0: no file there before
        size_t newBytes;
        bool inOneWrite;
    } cases[] = {
        {"a state over an older one", 802, 5000, true},
        {"written in small pieces", 802, 9000, false},
        {"a new file", 0, 5000, true},
        {"ends exactly one byte past the room", 3000, limit + 1, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto target = folder.getChildFile ("Tolvo.state");
        // The cases share one folder and one name, so each starts by clearing what the previous
        // one left.
        target.deleteFile();
        const auto old = pattern (c.oldBytes, 'a');
        if (c.oldBytes > 0)
        {
            ASSERT_TRUE (target.replaceWithData (old.data(), old.size()));
        }
        const auto before = bytesOf (target);

        const auto fresh = pattern (c.newBytes, 'A');
        bool written = true;
        std::string problem;
        {
            FileSizeLimit full (limit);
            if (!full.active)
                GTEST_SKIP() << "no file-size limit on this system";
            if (c.inOneWrite)
            {
                written = CheckedFileWriter::replace (target, fresh.data(), fresh.size(), problem);
            }
            else
            {
                CheckedFileWriter writer (target);
                for (size_t at = 0; at < fresh.size() && written; at += 100)
                    written = writer.write (fresh.data() + at, std::min<size_t> (100, fresh.size() - at));
                // commit() stands left of the && so that it runs even after a failed piece, while
                // the earlier failure still keeps the result false.
                written = writer.commit() && written;
                problem = writer.problemText();
            }
        }
        EXPECT_FALSE (written);
        EXPECT_EQ (bytesOf (target), before);
        // Equal bytes cannot tell a missing file from an empty one, so this catches an empty
        // target created where there was none.
        EXPECT_EQ (target.existsAsFile(), c.oldBytes > 0);
        EXPECT_EQ (filesInFolder(), c.oldBytes > 0 ? 1 : 0) << "the temporary is gone";
        EXPECT_NE (problem.find (target.getFullPathName().toStdString()), std::string::npos) << problem;
        EXPECT_NE (problem.find ("larger than the system allows"), std::string::npos) << problem;
        EXPECT_NE (problem.find ("keeps what it held before"), std::string::npos) << problem;
    }
}

// A framework audio writer owns its stream and completes the header when it is deleted: the header
// too is checked, so a take whose header no longer fits is not put in place.
TEST_F (CheckedFileWriterTest, AnAudioWritersHeaderIsCheckedToo)
{
    {
        // Probed here because GTEST_SKIP returns from the enclosing function without a value,
        // which the bool lambda below could not do.
        FileSizeLimit probe (std::uint64_t (1) << 30);
        if (!probe.active)
            GTEST_SKIP() << "no file-size limit on this system";
    }
    const auto target = folder.getChildFile ("bounce.wav");
    ASSERT_TRUE (target.replaceWithText ("the earlier bounce"));
    const auto write = [&] (int samples, std::uint64_t limit)
    {
        FileSizeLimit full (limit);
        // Declared outside the inner block so that it outlives the audio writer: the header is
        // completed when that block closes, and only then is commit() asked for the verdict.
        CheckedFileWriter file (target);
        {
            juce::WavAudioFormat wav;
            auto stream = file.createStream();
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 48000.0, 1, 16, {}, 0));
            EXPECT_NE (writer, nullptr);
            // The audio writer now owns the stream and deletes it, so the unique_ptr must let go
            // or it would be deleted twice.
            stream.release();
            juce::AudioBuffer<float> tone (1, samples);
            for (int i = 0; i < samples; ++i)
                tone.setSample (0, i, 0.5f * std::sin (0.06f * (float) i));
            writer->writeFromAudioSampleBuffer (tone, 0, samples);
        }
        return file.commit();
    };

    // 48000 mono samples of 16 bits take 96000 bytes, far beyond 20000.
    EXPECT_FALSE (write (48000, 20000)); // the samples overrun the room
    EXPECT_EQ (target.loadFileAsString(), "the earlier bounce");
    EXPECT_EQ (filesInFolder(), 1);

    ASSERT_TRUE (write (4800, 1u << 30));
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (target.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    // The length is read from the header, so 4800 shows it was completed before the file was put
    // in place.
    EXPECT_EQ (reader->lengthInSamples, 4800);
    EXPECT_EQ (filesInFolder(), 1);
}

#if !defined(_WIN32)
TEST_F (CheckedFileWriterTest, AReplacedFileKeepsWhoMayReadIt)
{
    const auto target = folder.getChildFile ("private.settings");
    ASSERT_TRUE (target.replaceWithText ("old"));
    // Owner-only access, which a replacement created with ordinary default permissions would
    // usually widen.
    ASSERT_EQ (chmod (target.getFullPathName().toRawUTF8(), 0600), 0);
    std::string problem;
    ASSERT_TRUE (CheckedFileWriter::replace (target, "new", 3, problem)) << problem;
    struct stat status
    {
    };
    ASSERT_EQ (stat (target.getFullPathName().toRawUTF8(), &status), 0);
    EXPECT_EQ (status.st_mode & 0777, 0600u);
    EXPECT_EQ (target.loadFileAsString(), "new");
}
#endif

// Three files into one folder, the last of which finds the disk full: none of the three changes.
TEST_F (CheckedFileWriterTest, ASetOfFilesOnAFullDiskChangesNone)
{
    const juce::String names[] = {"a.txt", "b.txt", "c.txt"};
    for (const auto& name : names)
        ASSERT_TRUE (folder.getChildFile (name).replaceWithText ("old " + name));
    {
        FileSizeLimit full (4096);
        if (!full.active)
            GTEST_SKIP() << "no file-size limit on this system";
        FileSetCommit files (folder);
        EXPECT_TRUE (files.add (names[0], "new a"));
        EXPECT_TRUE (files.add (names[1], "new b"));
        // The limit applies to each file on its own: the first two are a few bytes long and fit,
        // while 10000 bytes exceed 4096.
        EXPECT_FALSE (files.add (names[2], pattern (10000, 'c')));
        EXPECT_FALSE (files.commit());
        EXPECT_NE (files.problemText().find ("c.txt"), std::string::npos) << files.problemText();
    }
    for (const auto& name : names)
        EXPECT_EQ (folder.getChildFile (name).loadFileAsString(), "old " + name);
    EXPECT_EQ (filesInFolder(), 3);

    // The same three names again without the limit, now expecting every one to change.
    FileSetCommit files (folder);
    for (const auto& name : names)
        ASSERT_TRUE (files.add (name, "new " + name.toStdString()));
    ASSERT_TRUE (files.commit()) << files.problemText();
    for (const auto& name : names)
        EXPECT_EQ (folder.getChildFile (name).loadFileAsString(), "new " + name);
    EXPECT_EQ (filesInFolder(), 3);
}
