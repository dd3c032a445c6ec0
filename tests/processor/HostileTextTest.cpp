// Hostile text through the doors it arrives by: state blobs a host hands over and settings files the
// application finds at start. Each is refused or read in bounded time, a refused state changes
// nothing, and a damaged settings file loses only its damaged part.

#include "ProcessorFixture.h"
#include "RegressionInput.h"
#include "io/SettingsFileReader.h"
#include "processor/TolvoProcessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>

#ifndef TOLVO_FUZZ_REGRESSIONS
#error "TOLVO_FUZZ_REGRESSIONS must name the folder of fuzz regression inputs"
#endif

namespace
{
// EXPECT rather than ASSERT, because ASSERT can only be used in a function that returns void. A
// missing input is therefore recorded as a failure with its full path, and regressionInput is
// still called on it.
juce::MemoryBlock bytesOf (const char* target, const char* name)
{
    const auto file = juce::File (TOLVO_FUZZ_REGRESSIONS).getChildFile (target).getChildFile (name);
    EXPECT_TRUE (file.existsAsFile()) << file.getFullPathName();
    return regressionInput (file);
}

// Two of these blocks are equal only when their sizes and all their bytes match, so a test can
// show that nothing changed without naming the parameters one by one.
juce::MemoryBlock stateOf (TolvoProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// A hang or a quadratic walk shows as seconds; a read of these few kilobytes takes well under one.
constexpr double boundMs = 1000.0;

// Runs the work on the calling thread and returns only when it has finished, so a caller compares
// the time with boundMs afterwards. The steady clock does not jump when the system time is set.
double millisecondsFor (const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}

} // namespace

TEST (HostileText, StatesAreRefusedQuicklyAndChangeNothing)
{
    // Each reason is the start of the expected message, matched with startsWith, so the reader may
    // add details after it.
    const struct
    {
        const char* file;
        const char* reason;
    } cases[] = {
        {"state-pi-then-text-hang.bin", "text where none belongs"},
        {"state-fuzz-timeout-7c57f2cf.bin", "text where none belongs"},
        {"state-exponent-overflow.bin", "the value of level is not a finite number"},
    };

    TolvoProcessor processor;
    // The value is normalised, a quarter of the parameter's range and not a level of 0.25. It has
    // to be set before the snapshot, which is the state that each refused blob must leave in
    // place.
    processor.parameters.getParameter ("level")->setValueNotifyingHost (0.25f);
    const auto before = stateOf (processor);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        const auto blob = bytesOf ("state", c.file);
        juce::String reason;
        // One bound covers both calls. readState is static and gives the reason;
        // setStateInformation returns nothing, so whether it refused the same blob shows only in
        // the comparison of states below.
        const auto ms = millisecondsFor (
            [&]
            {
                EXPECT_FALSE (TolvoProcessor::readState (blob.getData(), (int) blob.getSize(), &reason).has_value());
                processor.setStateInformation (blob.getData(), (int) blob.getSize());
            });
        EXPECT_LT (ms, boundMs);
        EXPECT_TRUE (reason.startsWith (c.reason)) << reason;
        // The processor and the snapshot are shared by all the cases, so a change let in by one
        // blob also fails the cases after it.
        EXPECT_EQ (stateOf (processor), before);
    }
}

TEST (HostileText, DamagedSettingsLoseOnlyTheirDamagedPart)
{
    // The inputs are loaded while this table is built, so reading them from disk does not count
    // towards the time measured in the loop.
    const struct
    {
        const char* name;
        juce::MemoryBlock bytes;
        // The complete set of values that must survive, not a sample: an extra key fails the
        // comparison just as a missing one does. Empty braces mean that nothing is kept.
        std::map<juce::String, juce::String> kept;
        const char* ignored;
    } cases[] = {
        {"text after an instruction in the file",
         bytesOf ("settings", "settings-pi-then-text-hang.settings"),
         {{"windowX", "259"}},
         "text that belongs to no setting"},
        {"text after an instruction in the state",
         bytesOf ("settings", "settings-filterstate-pi-then-text-hang.settings"),
         {},
         "the instrument's state (text where none belongs"},
        {"text after an instruction in the device setup",
         bytesOf ("settings", "settings-audiosetup-pi-then-text.settings"),
         {},
         "the audio and MIDI device setup (text where none belongs"},
        {"deep nesting in the escaped device setup",
         bytesOf ("settings", "settings-audiosetup-deep-escaped.settings.gz"),
         {},
         "the audio and MIDI device setup (nested too deeply"},
        {"a negative state size",
         bytesOf ("settings", "settings-filterstate-negative-size.settings"),
         {},
         "the instrument's state (not a base-64 block: no size before the dot)"},
        {"one byte slipped in the state's size",
         bytesOf ("settings", "settings-one-byte-slip.settings"),
         {{"windowX", "259"}, {"windowY", "141"}, {"audioSetup", ""}, {"shouldMuteInput", "1"}},
         "the instrument's state (not a base-64 block"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SettingsFileReader::Result result;
        // The reader is handed the processor's own check for the state. The result comes out
        // through the captured reference, since millisecondsFor returns only the time.
        const auto ms = millisecondsFor ([&] { result = SettingsFileReader::read (c.bytes.getData(), c.bytes.getSize(), &TolvoProcessor::isState); });
        EXPECT_LT (ms, boundMs);

        // Exactly one entry, so damage in one setting may not be reported twice or blamed on
        // another. It is an ASSERT because the next line reads entry 0.
        ASSERT_EQ (result.ignored.size(), 1) << result.ignored.joinIntoString ("; ");
        EXPECT_TRUE (result.ignored[0].startsWith (c.ignored)) << result.ignored[0];
        // Copied into a map sorted by key, so the order in which the reader stored the values does
        // not matter.
        std::map<juce::String, juce::String> kept;
        for (int i = 0; i < result.values.size(); ++i)
            kept[result.values.getAllKeys()[i]] = result.values.getAllValues()[i];
        EXPECT_EQ (kept, c.kept);
    }
}

// What the application itself writes comes back the same, whichever form the device setup takes.
TEST (HostileText, GoodSettingsAreKeptInTheFormTheProgramWrites)
{
    TolvoProcessor processor;
    // Moved before the state is taken, so that the round trip at the end of the loop has a value
    // set here to carry.
    processor.parameters.getParameter ("a4")->setValueNotifyingHost (0.75f);
    const auto state = stateOf (processor).toBase64Encoding();
    const juce::String setup = "<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"a &amp; b\"/>";

    for (const bool escaped : {false, true})
    {
        SCOPED_TRACE (escaped ? "device setup as escaped text" : "device setup as a child element");
        // The ampersands must be replaced first. Done last, that step would also escape the ones
        // that the other two replacements have just put in, and the quotes and angle brackets
        // would not come back after one decoding.
        const juce::String audioSetup =
            escaped ? "<VALUE name=\"audioSetup\" val=\"" + setup.replace ("&", "&amp;").replace ("<", "&lt;").replace ("\"", "&quot;") + "\"/>"
                    : "<VALUE name=\"audioSetup\">" + setup + "</VALUE>";
        const juce::String file = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  " + audioSetup +
                                  "\n  <VALUE name=\"filterState\" val=\"" + state +
                                  "\"/>\n  <VALUE name=\"windowX\" val=\"-20\"/>\n  <VALUE name=\"windowY\" val=\"141\"/>\n"
                                  "  <VALUE name=\"lastStateFile\" val=\"/home/me/a &amp; b.tolvo\"/>\n  <VALUE val=\"no name\"/>\n"
                                  "  <VALUE name=\"shouldMuteInput\" val=\"1\"/>\n</PROPERTIES>\n";
        const auto result = SettingsFileReader::read (file.toRawUTF8(), file.getNumBytesAsUTF8(), &TolvoProcessor::isState);
        EXPECT_TRUE (result.ignored.isEmpty()) << result.ignored.joinIntoString ("; ");
        // Seven VALUE elements are written and six have a name. The nameless one is dropped
        // without being listed as ignored.
        EXPECT_EQ (result.values.size(), 6);
        EXPECT_EQ (result.values["filterState"], state);
        EXPECT_EQ (result.values["windowX"], "-20");
        EXPECT_EQ (result.values["lastStateFile"], "/home/me/a & b.tolvo");
        // Parsed rather than compared as text, so both forms of the setup are held to the same
        // content and not to the same spelling. The ampersand must have been decoded exactly as
        // often as it was escaped.
        const auto device = juce::parseXML (result.values["audioSetup"]);
        ASSERT_NE (device, nullptr);
        EXPECT_EQ (device->getStringAttribute ("audioOutputDeviceName"), "a & b");

        // The state a host would restore from it is the one written.
        juce::MemoryBlock blob;
        ASSERT_TRUE (blob.fromBase64Encoding (result.values["filterState"]));
        // A new processor, so what was set on the first one can reach it only through the blob.
        TolvoProcessor restored;
        restored.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (stateOf (restored), stateOf (processor));
    }

    // A key that differs only in case is another key: kept as it was, never read as the checked one.
    {
        const auto file = "<PROPERTIES><VALUE name=\"filterState\" val=\"" + state +
                          "\"/><VALUE name=\"FILTERSTATE\" val=\"-1.VMjLgHL\"/></PROPERTIES>";
        const auto result = SettingsFileReader::read (file.toRawUTF8(), file.getNumBytesAsUTF8(), &TolvoProcessor::isState);
        // The second value has a negative size before its dot. An empty list shows that the state
        // check was not applied to it.
        EXPECT_TRUE (result.ignored.isEmpty());
        // A juce::StringPairArray ignores the case of its keys by default. These two lookups find
        // different values only if the reader's result tells case apart.
        EXPECT_EQ (result.values.getValue ("filterState", {}), state);
        EXPECT_EQ (result.values.getValue ("FILTERSTATE", {}), "-1.VMjLgHL");
    }

    // Each value stands alone in its file, so the one message must be about it. The first is too
    // large for a 64-bit integer and the second is not a whole number.
    const struct
    {
        const char* value;
        const char* ignored;
    } refused[] = {
        {"<VALUE name=\"windowX\" val=\"99999999999999999999\"/>", "the window's position"},
        {"<VALUE name=\"windowY\" val=\"12.5\"/>", "the window's position"},
        {"<VALUE name=\"shouldMuteInput\" val=\"maybe\"/>", "the input muting switch"},
        {"<VALUE name=\"filterState\" val=\"\"/>", "the instrument's state"},
    };
    for (const auto& c : refused)
    {
        SCOPED_TRACE (c.value);
        const auto file = "<PROPERTIES>" + juce::String (c.value) + "</PROPERTIES>";
        const auto result = SettingsFileReader::read (file.toRawUTF8(), file.getNumBytesAsUTF8(), &TolvoProcessor::isState);
        // A refused value leaves no key behind, not even one with a corrected or default value.
        EXPECT_EQ (result.values.size(), 0);
        ASSERT_EQ (result.ignored.size(), 1);
        EXPECT_TRUE (result.ignored[0].startsWith (c.ignored)) << result.ignored[0];
    }
}
