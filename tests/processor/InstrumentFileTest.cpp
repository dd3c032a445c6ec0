// Instrument files through their door: what is written reads back as the same instrument; hostile
// files (wrong anchor counts, anchors out of order, NaN, +-1e30, nesting, fields of a newer version,
// files that are not files) are refused with a reason; and the library lists "Default", the factory's
// instruments and the player's own, and saves, renames and removes only the player's.

#include "PageEndBytes.h"
#include "TestFolder.h"
#include "processor/InstrumentFile.h"
#include "processor/InstrumentLibrary.h"
#include "processor/ToneProfileXml.h"

#include <gtest/gtest.h>

#ifndef TOLVO_FUZZ_FOLDER
#error "TOLVO_FUZZ_FOLDER must name the fuzz folder"
#endif

#if !JUCE_WINDOWS
#include <sys/stat.h>
#endif

namespace
{
// A register-following tone at two anchors, with figures, as a fit writes one.
Instrument fittedInstrument (const std::string& name = "Test clarinet")
{
    // The figures chosen here end up as literal text in the written file, and the refusal cases
    // below search for them there (note="52", rollOff="14", value="0.131"). Change one and the
    // matching search string has to change with it.
    ToneProfile profile;
    profile.name = name;
    // Index 3 makes this the fourth number of the written envelope list, which is why the NaN and
    // 1e30 cases look for "0 0 0 -2.5".
    profile.envelopeOffsetDb[3] = -2.5f;
    profile.noiseOffsetDb[16] = -6.0f;
    profile.fitted.vibratoAmount = 0.5f;
    profile.attackTimeScale = 0.7f;
    // Anchors must rise in pitch. The out-of-order case turns the 52 into 90, which puts it above
    // the 76 that follows.
    for (const float note : {52.0f, 76.0f})
    {
        ToneProfile::RegisterAnchor anchor;
        anchor.note = note;
        // Note 52 is filled with 20 dB and note 76 with 3 dB, so the two anchors differ and
        // swapping or merging them would show in the comparison. The 20 is also what the "one
        // short" case cuts from the front of the list.
        anchor.oddEvenDb.fill (note < 60.0f ? 20.0f : 3.0f);
        anchor.topRollOffDbPerOctave = 14.0f;
        profile.anchors.push_back (anchor);
    }
    Instrument instrument;
    instrument.name = name;
    // The tests turn this range upside down by raising its lower end past 91: to 95 in the text,
    // to 100 in the struct.
    instrument.lowestNote = 50;
    instrument.highestNote = 91;
    instrument.fittedFrom = "a sampled clarinet, program 72";
    instrument.a4Hz = 440.0f;
    // The third figure leaves its middle field empty, and the writer then leaves that attribute
    // out: the nested-figure case expects exactly name and value in the element. Order matters
    // too, as refusals count figures from one and 0.131 has to stay "figure 1".
    instrument.figures = {{"toneDistance", "low", 0.131}, {"toneDistance", "high", 0.2}, {"singleProfile", "", 0.24}};
    instrument.profile = profile;
    return instrument;
}

// Writes an instrument to its file text. ASSERT macros cannot be used in a function that returns a
// value, so a failed write is recorded by EXPECT and the caller goes on with an empty text.
std::string textOf (const Instrument& instrument)
{
    const auto text = InstrumentFile::text (instrument);
    EXPECT_TRUE (text.has_value());
    return text.value_or ("");
}

// Swaps the first occurrence of a piece of text and leaves later ones alone. A piece that is not
// found fails the test; otherwise a change in the writer's format would leave the good file
// unaltered and the case would no longer test its own fault.
std::string replaced (std::string text, const std::string& from, const std::string& to)
{
    const auto at = text.find (from);
    EXPECT_NE (at, std::string::npos) << from;
    // std::string::replace throws when given npos as its position, so a missing piece is reported
    // above and the text returned as it came.
    if (at != std::string::npos)
        text.replace (at, from.size(), to);
    return text;
}

// Hands the text to the reader as bytes and a length, the same door the file path leads to,
// without touching the disk.
std::optional<Instrument> parse (const std::string& text, juce::String* reason = nullptr)
{
    return InstrumentFile::parse (text.data(), text.size(), reason);
}
} // namespace

TEST (InstrumentFile, WhatIsWrittenReadsBackAsTheSameInstrumentFromBytesAndFromAFile)
{
    const auto instrument = fittedInstrument();
    juce::String reason;
    const auto back = parse (textOf (instrument), &reason);
    ASSERT_TRUE (back.has_value()) << reason;
    EXPECT_EQ (*back, instrument);

    const auto folder = uniqueTemporaryPath ("instrument-file");
    ASSERT_TRUE (folder.createDirectory());
    const auto file = folder.getChildFile ("x.tolvoinstrument");
    ASSERT_TRUE (InstrumentFile::write (file, instrument, &reason)) << reason;
    const auto read = InstrumentFile::read (file, &reason);
    ASSERT_TRUE (read.has_value()) << reason;
    EXPECT_EQ (*read, instrument);

    // The played profile carries the instrument's A4 as its tuning, whatever the fit heard.
    EXPECT_EQ (read->playedProfile()->fitted.a4Hz, 440.0f);

    // The built-in instrument has no tone to store, and a damaged instrument is not written over a good file.
    EXPECT_FALSE (InstrumentFile::write (file, Instrument::builtIn(), &reason));
    // Lowest note 100 against highest note 91. The file must still read after both refused writes,
    // so a refusal may not truncate or replace what is already there.
    auto damaged = instrument;
    damaged.lowestNote = 100;
    EXPECT_FALSE (InstrumentFile::write (file, damaged, &reason));
    EXPECT_TRUE (InstrumentFile::read (file).has_value());
    folder.deleteRecursively();
}

TEST (InstrumentFile, HostileFilesAreRefusedWithAReason)
{
    const auto good = textOf (fittedInstrument());
    const auto profileStart = good.find ("<PROFILE");
    const auto firstAnchor = good.find ("<ANCHOR");
    // The anchor is written as a self-closing element; the 2 steps past its "/>", so the text cut
    // out below is one whole element that can be inserted again.
    const auto anchorEnd = good.find ("/>", firstAnchor) + 2;
    const auto anchorText = good.substr (firstAnchor, anchorEnd - firstAnchor);
    ASSERT_NE (profileStart, std::string::npos);
    ASSERT_NE (firstAnchor, std::string::npos);

    // Each pass wraps what is there in one more element, ending 40 levels deep.
    std::string deeplyNested;
    for (int i = 0; i < 40; ++i)
        deeplyNested = "<a>" + deeplyNested + "</a>";

    // Two anchors plus five copies of the first make seven. Every copy goes in at the same offset,
    // just after the original, so the offset stays valid while the text grows.
    std::string sevenAnchors = good;
    for (int i = 0; i < 5; ++i)
        sevenAnchors.insert (anchorEnd, anchorText);

    // One altered file: a label for the trace, the full text, and a piece the refusal's reason
    // must contain.
    struct Case
    {
        const char* what;
        std::string text;
        const char* reasonHas;
    };
    // Each text starts from the good one and breaks it in one respect. Pieces are matched with
    // case, so "a4" and "A4" tell two refusals apart: 1e30 is refused under the attribute's name,
    // 300 under the tuning's. The name cases include the following lowestNote in the search
    // because the profile carries the same name, and only the instrument's own is meant. In the
    // two-profiles case the 10 is the length of "</PROFILE>".
    const std::vector<Case> cases{
        {"seven pitch anchors", sevenAnchors, "anchors"},
        {"anchors out of order", replaced (good, "note=\"52\"", "note=\"90\""), ""},
        {"a NaN offset", replaced (good, "envelope=\"0 0 0 -2.5", "envelope=\"0 0 0 nan"), "envelope"},
        {"an offset of 1e30", replaced (good, "envelope=\"0 0 0 -2.5", "envelope=\"0 0 0 1e30"), "envelope"},
        {"an odd/even list one short", replaced (good, "oddEven=\"20 ", "oddEven=\""), "oddEven"},
        {"a roll-off of -1e30", replaced (good, "rollOff=\"14\"", "rollOff=\"-1e30\""), "rollOff"},
        {"an A4 of 1e30", replaced (good, "a4=\"440\"", "a4=\"1e30\""), "a4"},
        {"an A4 outside the knob", replaced (good, "a4=\"440\"", "a4=\"300\""), "A4"},
        {"a figure of NaN", replaced (good, "value=\"0.131\"", "value=\"NaN\""), "figure 1"},
        {"a figure of -1e30", replaced (good, "value=\"0.131\"", "value=\"-1e30\""), "figure 1"},
        {"a range upside down", replaced (good, "lowestNote=\"50\"", "lowestNote=\"95\""), "range"},
        {"a fractional note", replaced (good, "lowestNote=\"50\"", "lowestNote=\"50.5\""), "lowestNote"},
        {"a nested figure", replaced (good, "<FIGURE name=\"singleProfile\" value=\"0.24\"/>",
                                      "<FIGURE name=\"singleProfile\" value=\"0.24\"><FIGURE name=\"a\" value=\"1\"/></FIGURE>"),
         "nested"},
        {"an element inside an anchor", replaced (good, anchorText, anchorText.substr (0, anchorText.size() - 2) + "><X/></ANCHOR>"),
         "nested"},
        {"anchors in a version 1 profile", replaced (good, "<PROFILE version=\"2\"", "<PROFILE version=\"1\""), "nested"},
        {"an instrument of version 2", replaced (good, "<INSTRUMENT version=\"1\"", "<INSTRUMENT version=\"2\""), "version"},
        {"a field of a newer version", replaced (good, "<INSTRUMENT ", "<INSTRUMENT transpose=\"12\" "), "transpose"},
        {"an unknown element", replaced (good, "<PROFILE", "<SAMPLES/><PROFILE"), "SAMPLES"},
        {"two profiles", replaced (good, "</INSTRUMENT>", good.substr (profileStart, good.find ("</PROFILE>") + 10 - profileStart) + "</INSTRUMENT>"),
         "more than one"},
        {"no profile", good.substr (0, profileStart) + "</INSTRUMENT>", "no tone profile"},
        {"a name with a slash", replaced (good, "name=\"Test clarinet\" lowestNote", "name=\"../../x\" lowestNote"), "name"},
        {"an empty name", replaced (good, "name=\"Test clarinet\" lowestNote", "name=\"\" lowestNote"), "name"},
        {"another root", replaced (replaced (good, "<INSTRUMENT ", "<Tolvo "), "</INSTRUMENT>", "</Tolvo>"), "root"},
        {"a document type", "<!DOCTYPE x [<!ENTITY a \"b\">]>" + good.substr (good.find ("<INSTRUMENT")), ""},
        {"text where none belongs", replaced (good, "<PROFILE", "hello<PROFILE"), ""},
        {"a cut-off file", good.substr (0, good.size() / 2), ""},
        {"deep nesting", replaced (good, "</INSTRUMENT>", deeplyNested + "</INSTRUMENT>"), ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::String reason;
        EXPECT_FALSE (parse (c.text, &reason).has_value());
        EXPECT_TRUE (reason.isNotEmpty());
        // The reason is held to a single line even where the file's own text, such as an unknown
        // element's name, is quoted in it.
        EXPECT_FALSE (reason.containsChar ('\n')) << reason;
        EXPECT_TRUE (reason.contains (c.reasonHas)) << reason;
    }
}

TEST (InstrumentFile, OnlyRegularFilesWithinTheLimitAreRead)
{
    const auto folder = uniqueTemporaryPath ("instrument-door");
    ASSERT_TRUE (folder.createDirectory());
    // The folder itself stands for a path that exists but is not a regular file.
    std::vector<juce::File> refused{folder, folder.getChildFile ("missing.tolvoinstrument")};
#if !JUCE_WINDOWS
    // Opening a FIFO for reading waits until something writes to it, so a reader that did not
    // check the kind of file first would hang here instead of failing.
    const auto fifo = folder.getChildFile ("fifo.tolvoinstrument");
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    refused.push_back (fifo);
#endif
    const auto big = folder.getChildFile ("big.tolvoinstrument");
    auto text = textOf (fittedInstrument());
    // Spaces before the root element are legal XML, so the padded text is still a well-formed
    // instrument and its size is the only thing left to refuse. The padding alone equals the
    // limit, and the instrument's text takes it over.
    text.insert (text.find ("<INSTRUMENT"), std::string (InstrumentFile::maxBytes, ' '));
    ASSERT_TRUE (big.replaceWithData (text.data(), text.size()));
    refused.push_back (big);

    for (const auto& file : refused)
    {
        SCOPED_TRACE (file.getFileName().toStdString());
        juce::String reason;
        EXPECT_FALSE (InstrumentFile::read (file, &reason).has_value());
        EXPECT_TRUE (reason.isNotEmpty());
    }
    folder.deleteRecursively();
}

TEST (InstrumentLibrary, DefaultComesFirstAndEveryFactoryFileLoads)
{
    // A factory file that fails to load is only left out of the list, so its refusal is checked
    // here and printed with its reason.
    EXPECT_TRUE (InstrumentLibrary::factoryRefusals().isEmpty())
        << InstrumentLibrary::factoryRefusals().joinIntoString ("; ");
    const auto& factory = InstrumentLibrary::factory();
    // Other tests take factory()[1] as an instrument with a tone, so "Default" alone is not
    // enough.
    ASSERT_GE (factory.size(), 2u);
    EXPECT_EQ (factory.front(), Instrument::builtIn());
    EXPECT_EQ (factory.front().name, "Default");
    EXPECT_FALSE (factory.front().profile.has_value());
    EXPECT_EQ (factory.front().a4Hz, 446.0f);
    // Starts at 1 because "Default" has no profile and is tuned to 446 Hz, not 440.
    for (size_t i = 1; i < factory.size(); ++i)
    {
        SCOPED_TRACE (factory[i].name);
        EXPECT_TRUE (factory[i].profile.has_value());
        EXPECT_EQ (factory[i].a4Hz, 440.0f);
        EXPECT_LT (factory[i].lowestNote, factory[i].highestNote);
    }
}

TEST (InstrumentLibrary, ThePlayersInstrumentsAreListedAfterTheFactorysAndKeptInTheirFolder)
{
    // Only a path: the folder is not created here, so the first save has to make it.
    const auto folder = uniqueTemporaryPath ("instrument-library");
    InstrumentLibrary library (folder);
    const auto factoryCount = InstrumentLibrary::factory().size();
    EXPECT_EQ (library.list().size(), factoryCount) << "a folder not made yet holds nothing";

    juce::String reason;
    // Saved out of alphabetical order, so the sorted list below cannot come from the order of
    // saving. The "?" is not allowed in Windows file names, yet the name must be listed with it
    // intact.
    ASSERT_TRUE (library.save (fittedInstrument ("Zither reed"), false, &reason)) << reason;
    ASSERT_TRUE (library.save (fittedInstrument ("My reed? take 2"), false, &reason)) << reason;
    ASSERT_TRUE (library.save (fittedInstrument ("alto"), false, &reason)) << reason;
    auto names = library.names();
    ASSERT_EQ (names.size(), factoryCount + 3);
    EXPECT_EQ (names.front(), "Default");
    // Sorting ignores case: by plain character codes "My" would come before "alto", since capitals
    // sort ahead of small letters.
    EXPECT_EQ (std::vector<juce::String> (names.end() - 3, names.end()),
               (std::vector<juce::String>{"alto", "My reed? take 2", "Zither reed"}));
    EXPECT_EQ (library.find ("zither REED")->origin, InstrumentLibrary::Origin::player);

    // Refused, nothing written: a built-in name, a name taken, a name a file cannot hold, no tone.
    const auto filesBefore = folder.findChildFiles (juce::File::findFiles, false).size();
    struct Refusal
    {
        const char* what;
        Instrument instrument;
    };
    auto noTone = fittedInstrument ("Toneless");
    noTone.profile.reset();
    // "default" and "ALTO" differ from the existing names only in case, so a name counts as taken
    // whatever its capitals.
    for (const auto& r : {Refusal{"Default", fittedInstrument ("default")},
                          Refusal{"a factory name", fittedInstrument (InstrumentLibrary::factory()[1].name)},
                          Refusal{"a taken name", fittedInstrument ("ALTO")}, Refusal{"a slash", fittedInstrument ("a/b")},
                          Refusal{"no tone", noTone}})
    {
        SCOPED_TRACE (r.what);
        EXPECT_FALSE (library.save (r.instrument, false, &reason));
        EXPECT_TRUE (reason.isNotEmpty());
    }
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false).size(), filesBefore);

    // Renamed and removed from the same place; the factory's stay.
    ASSERT_TRUE (library.rename ("alto", "Bass reed", &reason)) << reason;
    EXPECT_FALSE (library.find ("alto").has_value());
    // The fixture gives the profile the same name as its instrument, so the expected profile is
    // built under the new name, not the old one.
    EXPECT_EQ (library.find ("Bass reed")->instrument.profile, fittedInstrument ("Bass reed").profile);
    EXPECT_FALSE (library.rename ("Bass reed", "Zither reed", &reason));
    EXPECT_FALSE (library.rename ("Default", "Mine", &reason));
    EXPECT_FALSE (library.remove (InstrumentLibrary::factory()[1].name, &reason));
    ASSERT_TRUE (library.remove ("Bass reed", &reason)) << reason;
    // Three saved and one removed leave two; the refused renames and the refused removal change
    // nothing.
    EXPECT_EQ (library.list().size(), factoryCount + 2);

    // A damaged file and one that takes a factory name are left out with their reasons; the rest list.
    folder.getChildFile ("damaged.tolvoinstrument").replaceWithText ("<INSTRUMENT version=\"1\"");
    // Only the instrument's name becomes "Default"; the profile inside keeps "x". The file is then
    // written straight into the folder, since save would refuse that name.
    const auto clash = replaced (textOf (fittedInstrument ("x")), "name=\"x\" lowestNote", "name=\"Default\" lowestNote");
    folder.getChildFile ("clash.tolvoinstrument").replaceWithText (clash);
    juce::StringArray refusals;
    // The count stays as it was before the two bad files, so neither hides a good instrument or
    // replaces the factory's "Default".
    EXPECT_EQ (library.list (&refusals).size(), factoryCount + 2);
    EXPECT_EQ (refusals.size(), 2) << refusals.joinIntoString ("; ");
    folder.deleteRecursively();
}

// Declared by hand with C linkage, which must match the fuzz target's definition for the program
// to link.
extern "C" int fuzz_instrument_input (const std::uint8_t* data, std::size_t size);

// The fuzz target's seed corpus and the inputs that once broke the door, through its own entry point,
// which aborts on any broken promise; each input ends a readable page, so an over-read ends the program.
TEST (InstrumentFile, FuzzCorpusAndRegressionsKeepTheDoorsPromises)
{
    int inputs = 0;
    for (const char* kind : {"corpus", "regressions"})
    {
        auto files = juce::File (TOLVO_FUZZ_FOLDER).getChildFile (kind).getChildFile ("instrument").findChildFiles (
            juce::File::findFiles, false);
        // The order in which a folder's files are found depends on the file system; sorting runs
        // the inputs in the same order everywhere.
        files.sort();
        for (const auto& file : files)
        {
            SCOPED_TRACE (file.getFullPathName().toStdString());
            juce::MemoryBlock block;
            ASSERT_TRUE (file.loadFileAsData (block));
            const auto* first = static_cast<const std::uint8_t*> (block.getData());
            // Copied at exactly the file's length, so the last byte of the input is the last one
            // that may be read.
            const PageEndBytes placed (std::vector<std::uint8_t> (first, first + block.getSize()));
            fuzz_instrument_input (placed.data(), (std::size_t) placed.sizeInBytes());
            ++inputs;
        }
    }
    // A wrong or empty folder yields no files and the loops would pass without running anything;
    // the count turns that into a failure.
    EXPECT_GT (inputs, 0) << "the seed corpus is where the fuzzer starts";
}
