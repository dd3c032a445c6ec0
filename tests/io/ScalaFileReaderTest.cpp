// The tuning door on its own: what it reads from real-looking scale and map files, and the damaged
// files it refuses, each with a one-line reason, before anything could be tuned by them.

#include "TestFolder.h"
#include "io/ScalaFileReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace
{
// A scale as published: comments, a description, the count, degrees with remarks after them.
constexpr const char* justScale = "! just.scl\n"
                                  "!\n"
                                  "5-limit just intonation\n"
                                  " 12\n"
                                  "!\n"
                                  " 16/15\n 9/8\n 6/5\n 5/4   major third\n 4/3\n 45/32\n 3/2\n 8/5\n 5/3\n"
                                  " 9/5\n 15/8\n 2/1\n";

// There are 1200 cents to an octave and pitch is logarithmic in the ratio: 2/1 gives 1200, 3/2
// about 701.96. The expected degrees come from this formula, not from the reader under test.
double cents (double ratio)
{
    return 1200.0 * std::log2 (ratio);
}
} // namespace

TEST (ScalaFileReader, ReadsDegreesInCentsAndRatiosWithEveryLineEnding)
{
    for (const char* lineEnd : {"\n", "\r\n", "\r"})
    {
        // Comparing with a std::string compares the characters; two bare char pointers would only
        // compare addresses.
        SCOPED_TRACE (lineEnd == std::string ("\n") ? "LF" : lineEnd == std::string ("\r") ? "CR" : "CRLF");
        std::string text = justScale;
        std::string converted;
        // Each newline of the sample is swapped for the ending under test and every other
        // character is copied, so the three passes differ in nothing but their line ends.
        for (const char c : text)
            converted += c == '\n' ? std::string (lineEnd) : std::string (1, c);
        std::string reason;
        const auto scale = ScalaFileReader::readScale (converted, &reason);
        ASSERT_TRUE (scale.has_value()) << reason;
        EXPECT_EQ (scale->description, "5-limit just intonation");
        // The unison is not listed in a scale file, so twelve lines give twelve degrees and index
        // 0 is already 16/15. Index 3 is then 5/4, whose line also carries a remark the reader
        // must drop, index 8 is 5/3, and the last is the period.
        ASSERT_EQ (scale->degreeCents.size(), 12u);
        EXPECT_NEAR (scale->degreeCents[3], cents (5.0 / 4.0), 1e-9);
        EXPECT_NEAR (scale->degreeCents[8], cents (5.0 / 3.0), 1e-9);
        EXPECT_DOUBLE_EQ (scale->degreeCents[11], 1200.0);
    }

    // Cents with a point (and "+"), a bare whole number as a ratio, an empty description.
    const auto scale = ScalaFileReader::readScale ("\n3\n+150.5\n-25.\n3\n");
    ASSERT_TRUE (scale.has_value());
    EXPECT_EQ (scale->description, "");
    EXPECT_DOUBLE_EQ (scale->degreeCents[0], 150.5);
    // A degree below the unison is accepted when written in cents, while a negative ratio is
    // refused (see the damaged files below).
    EXPECT_DOUBLE_EQ (scale->degreeCents[1], -25.0);
    // Without a point the line is a ratio: 3 means 3/1, about 1901.96 cents, not 3 cents.
    EXPECT_NEAR (scale->degreeCents[2], cents (3.0), 1e-9);
}

TEST (ScalaFileReader, ReadsAKeyboardMapWithUnmappedKeys)
{
    // The seven header values come in a fixed order: size, first note, last note, middle note,
    // reference note, its frequency, octave degree. The mapping follows, one entry a line, and a
    // comment may stand between the two.
    const auto map = ScalaFileReader::readKeyboardMap ("! white keys\n7\n48\n84\n60\n62\n297.0\n12\n"
                                                       "! mapping\n0\n2\nx\n5\n7\n9\n11\n");
    ASSERT_TRUE (map.has_value());
    EXPECT_EQ (map->size, 7);
    EXPECT_EQ (map->firstNote, 48);
    EXPECT_EQ (map->lastNote, 84);
    EXPECT_EQ (map->middleNote, 60);
    EXPECT_EQ (map->referenceNote, 62);
    EXPECT_DOUBLE_EQ (map->referenceHz, 297.0);
    EXPECT_EQ (map->octaveDegree, 12);
    EXPECT_EQ (map->mapping, (std::vector<int>{0, 2, KeyboardMapDefinition::unmapped, 5, 7, 9, 11}));

    // A mapping shorter than its size leaves the rest unmapped, as the format allows.
    const auto shorter = ScalaFileReader::readKeyboardMap ("12\n0\n127\n60\n69\n440.0\n12\n0\n1\n");
    ASSERT_TRUE (shorter.has_value());
    // Only the entries written are stored, two here against a size of 12, so code that looks up a
    // key must check the length of the mapping and not rely on the size.
    EXPECT_EQ (shorter->mapping.size(), 2u);
}

TEST (ScalaFileReader, DamagedFilesAreRefusedWithAOneLineReason)
{
    struct Case
    {
        const char* what;
        bool isMap;
        std::string text;
    };
    // A complete, valid header, so the rows built on it can fail only on their mapping entry.
    const std::string mapHead = "12\n0\n127\n60\n69\n440.0\n12\n";
    // Two rows depend on exact lengths. The NUL row passes its length of 9, since a string built
    // from the bare literal would end at the NUL and read as a good scale. The size row adds
    // maxFileBytes spaces to 8 bytes of valid scale, so it is 8 bytes over the limit.
    const Case cases[] = {
        {"a count above the degrees given", false, "x\n3\n100.0\n200.0\n"},
        {"a count below the degrees given", false, "x\n2\n100.0\n200.0\n1200.0\n"},
        {"a count of zero", false, "x\n0\n"},
        {"a count that is no number", false, "x\ntwelve\n100.0\n"},
        {"a ratio of zero", false, "x\n2\n0/1\n2/1\n"},
        {"a ratio over zero", false, "x\n2\n3/0\n2/1\n"},
        {"a negative ratio", false, "x\n2\n-3/2\n2/1\n"},
        {"1e30 cents", false, "x\n2\n1.0e30\n1200.0\n"},
        {"cents that are no number", false, "x\n2\n1.2.3\n1200.0\n"},
        {"a degree that is a word", false, "x\n2\nfifth\n1200.0\n"},
        {"a period at the unison", false, "x\n2\n100.0\n0.0\n"},
        {"only a description", false, "just a line\n"},
        {"nothing at all", false, ""},
        {"a NUL byte", false, std::string ("x\n1\n2/1\0\n", 9)},
        {"bytes beyond the size limit", false, "x\n1\n2/1\n" + std::string (ScalaFileReader::maxFileBytes, ' ')},
        {"a map cut short before its frequency", true, "12\n0\n127\n60\n69\n"},
        {"a map with more keys than its size", true, "2\n0\n127\n60\n69\n440.0\n12\n0\n1\n2\n"},
        {"a map size below zero", true, "-1\n0\n127\n60\n69\n440.0\n12\n"},
        {"a note beyond MIDI", true, "12\n0\n128\n60\n69\n440.0\n12\n"},
        {"a first note above the last", true, "12\n80\n40\n60\n69\n440.0\n12\n"},
        {"a frequency of zero", true, "12\n0\n127\n60\n69\n0.0\n12\n"},
        {"a negative frequency", true, "12\n0\n127\n60\n69\n-440.0\n12\n"},
        {"a frequency of 1e30", true, "12\n0\n127\n60\n69\n1e30\n12\n"},
        {"a frequency that is no number", true, "12\n0\n127\n60\n69\nA440\n12\n"},
        {"a degree that is neither a number nor x", true, mapHead + "0\ny\n"},
        {"a negative degree", true, mapHead + "-2\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Fresh for each case, so a reason left by the case before cannot stand in for a missing
        // one.
        std::string reason;
        const bool read = c.isMap ? ScalaFileReader::readKeyboardMap (c.text, &reason).has_value()
                                  : ScalaFileReader::readScale (c.text, &reason).has_value();
        EXPECT_FALSE (read);
        EXPECT_FALSE (reason.empty());
        EXPECT_EQ (reason.find ('\n'), std::string::npos) << reason;
        EXPECT_LT (reason.size(), 200u) << reason;
    }
}

TEST (ScalaFileReader, MapsThatAskTheScaleForTooMuchAreRefusedWhenTheTableIsBuilt)
{
    const auto scale = ScalaFileReader::readScale ("five\n5\n240.0\n480.0\n720.0\n960.0\n1200.0\n");
    ASSERT_TRUE (scale.has_value());
    std::string reason;
    // The octave degree is 7 but the scale has 5 degrees. The map is sound by itself, so reading
    // it succeeds; the clash shows only when build sees both.
    const auto beyond = ScalaFileReader::readKeyboardMap ("5\n0\n127\n60\n69\n440.0\n7\n0\n1\n2\n3\n4\n");
    ASSERT_TRUE (beyond.has_value());
    EXPECT_FALSE (TuningTable::build (*scale, &*beyond, &reason).has_value());
    EXPECT_NE (reason.find ("octave degree"), std::string::npos) << reason;

    // The reference note 61 is one key above the middle note 60, which lands on mapping entry 1,
    // the x. With no degree there, 440 Hz has nothing to fix the pitch of.
    const auto unmappedReference = ScalaFileReader::readKeyboardMap ("5\n0\n127\n60\n61\n440.0\n5\n0\nx\n2\n3\n4\n");
    ASSERT_TRUE (unmappedReference.has_value());
    EXPECT_FALSE (TuningTable::build (*scale, &*unmappedReference, &reason).has_value());
    EXPECT_NE (reason.find ("reference note"), std::string::npos) << reason;
}

TEST (ScalaFileReader, OlderFilesInLatin1ReadAsTheirCharacters)
{
    // "Gamme de Zarlino, réglée" with é as the single byte 0xE9.
    const auto text = ScalaFileReader::asText ("Gamme r\xe9gl\xe9""e\n1\n2/1\n");
    ASSERT_TRUE (text.has_value());
    const auto scale = ScalaFileReader::readScale (*text);
    ASSERT_TRUE (scale.has_value());
    // Each é becomes the two UTF-8 bytes C3 A9. The second literal is split before its last e
    // because e is a hex digit and would otherwise be taken into the escape.
    EXPECT_EQ (scale->description, "Gamme r\xc3\xa9gl\xc3\xa9""e");
}

TEST (ScalaFileReader, OnlyRegularFilesWithinTheLimitAreRead)
{
    const auto folder = uniqueTemporaryPath ("tolvo-tuning-files");
    ASSERT_TRUE (folder.createDirectory());
    const auto file = [&folder] (const char* name) { return folder.getChildFile (name); };
    const auto good = file ("good.scl");
    ASSERT_TRUE (good.replaceWithText (justScale));
    std::string reason;
    EXPECT_TRUE (ScalaFileReader::readTextFile (good, &reason).has_value()) << reason;

    const auto large = file ("large.scl");
    {
        // The inner scope closes the stream, which flushes the ten megabytes to disk before the
        // reader is given the file.
        juce::FileOutputStream out (large);
        ASSERT_TRUE (out.openedOk());
        const std::string megabyte (1u << 20, '!');
        for (int i = 0; i < 10; ++i)
            out.write (megabyte.data(), megabyte.size());
    }
    // A directory with a scale's extension: the name alone must not decide what is read.
    const auto sub = file ("a folder.scl");
    ASSERT_TRUE (sub.createDirectory());
    std::vector<juce::File> refused{large, sub, file ("missing.scl")};
#if !defined(_WIN32)
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
    // reader that opened it before checking its kind would hang the test.
    const auto fifo = file ("fifo.scl");
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    refused.push_back (fifo);
#endif
    for (const auto& path : refused)
    {
        SCOPED_TRACE (path.getFileName().toStdString());
        // The string is shared by all the paths, so it is emptied to make sure each refusal writes
        // its own reason.
        reason.clear();
        EXPECT_FALSE (ScalaFileReader::readTextFile (path, &reason).has_value());
        EXPECT_FALSE (reason.empty());
        EXPECT_EQ (reason.find ('\n'), std::string::npos);
    }
    folder.deleteRecursively();
}
