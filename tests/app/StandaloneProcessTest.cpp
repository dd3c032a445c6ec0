// The built application started as a user starts it, under a private X server, in a scratch home:
// what its window looks like from outside, and what it leaves in the settings file.

#include "AppProcess.h"
#include "RegressionInput.h"
#include "TestFolder.h"
#include "WindowManager.h"
#include "XSession.h"
#include "XvfbServer.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr int startTimeoutMs = 30000;
constexpr int quitTimeoutMs = 15000;

const juce::File standaloneExecutable (TOLVO_STANDALONE_PATH);
const juce::File devExecutable (TOLVO_STANDALONE_DEV_PATH);

juce::File settingsFileIn (const juce::File& home)
{
    return home.getChildFile ("config/Tolvo/Tolvo.settings");
}

// The settings file's values by name, read as the framework writes them.
std::map<juce::String, juce::String> readSettings (const juce::File& file)
{
    std::map<juce::String, juce::String> values;
    if (const auto xml = juce::parseXMLIfTagMatches (file, "PROPERTIES"))
        for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
            values[value->getStringAttribute ("name")] = value->getStringAttribute ("val");
    return values;
}

void writeFilterState (const juce::File& file, const juce::String& filterState)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText (
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"filterState\" val=\"" +
        filterState + "\"/>\n</PROPERTIES>\n"));
}

struct Values
{
    double level, room, a4, refLevel;
};

// A processor state blob in the layout hosts store: the parameter tree as XML, base64-encoded.
juce::String filterState (Values v, const char* spectrumVisible)
{
    juce::XmlElement root ("Tolvo");
    if (spectrumVisible != nullptr)
        root.setAttribute ("spectrumVisible", spectrumVisible);
    const std::pair<const char*, double> params[] = {
        {"level", v.level}, {"room", v.room}, {"a4", v.a4}, {"refLevel", v.refLevel}};
    for (const auto& [id, value] : params)
    {
        auto* param = root.createNewChildElement ("PARAM");
        param->setAttribute ("id", id);
        param->setAttribute ("value", value);
    }
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (root, blob);
    return blob.toBase64Encoding();
}

std::unique_ptr<juce::XmlElement> decodeState (const juce::String& base64)
{
    juce::MemoryBlock blob;
    if (!blob.fromBase64Encoding (base64))
        return nullptr;
    return juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
}

void expectState (const juce::String& base64, Values v, const char* spectrumVisible)
{
    const auto xml = decodeState (base64);
    ASSERT_NE (xml, nullptr) << "filterState does not hold a state";
    EXPECT_TRUE (xml->hasTagName ("Tolvo"));
    if (spectrumVisible == nullptr)
        EXPECT_FALSE (xml->hasAttribute ("spectrumVisible"));
    else
        EXPECT_EQ (xml->getStringAttribute ("spectrumVisible"), spectrumVisible);

    // The four, then the playing controls at their defaults.
    const std::map<juce::String, double> expected{
        {"level", v.level},    {"room", v.room},    {"a4", v.a4}, {"refLevel", v.refLevel}, {"vibratoAmount", 1.0},
        {"vibratoSpeed", 1.0}, {"trillSpeed", 1.0}, {"attack", 0}, {"vibrato", 0},          {"trill", 0}};
    std::map<juce::String, double> actual;
    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        actual[param->getStringAttribute ("id")] = param->getDoubleAttribute ("value");
    ASSERT_EQ (actual.size(), expected.size());
    for (const auto& [id, value] : expected)
        EXPECT_NEAR (actual[id], value, 1e-4) << id;
}

const Values defaults{0.0, 0.3, 446.0, -6.0};
} // namespace

class StandaloneProcessTest : public ::testing::Test
{
protected:
    // A fresh X server for each case: what one program leaves on the server (atoms, focus) must not
    // change how the next one behaves.
    void SetUp() override
    {
        server = std::make_unique<XvfbServer>();
        ASSERT_FALSE (server->display().empty()) << "Xvfb could not be started";
        x = std::make_unique<XSession> (server->display());
        ASSERT_TRUE (x->connected()) << "no X server";
        x->internCloseProtocolAtoms();
        // Windows of an ending program vanish between listing and reading them.
        XSession::tolerateProtocolErrors();

        ASSERT_TRUE (standaloneExecutable.existsAsFile()) << standaloneExecutable.getFullPathName();
        home = uniqueTemporaryPath ("tolvo-home");
        ASSERT_TRUE (home.createDirectory());
    }

    void TearDown() override
    {
        if (HasFailure())
            std::cout << "application output:\n"
                      << home.getChildFile ("output.log").loadFileAsString() << std::endl;
        home.deleteRecursively();
        x.reset();
        server.reset();
    }

    std::unique_ptr<AppProcess> start (const juce::File& executable, unsigned long& window)
    {
        auto app = std::make_unique<AppProcess> (executable.getFullPathName().toStdString(),
                                                 home.getFullPathName().toStdString(), server->display());
        window = app->started() ? x->waitForWindow ("Tolvo", app->id(), startTimeoutMs) : 0;
        return app;
    }

    // The window's size once the program has finished laying it out: it is mapped a moment before the
    // framework settles its frame (first 1082 x 718, then 1080 x 714), and on a busy machine that first
    // frame can stand for a few hundred milliseconds; so wait until five readings 100 ms apart agree
    // (5 s at most).
    XSession::Geometry settledGeometry (unsigned long window)
    {
        auto last = x->geometry (window);
        for (int same = 0, reads = 0; same < 4 && reads < 50; ++reads)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
            const auto g = x->geometry (window);
            same = (g.width == last.width && g.height == last.height) ? same + 1 : 0;
            last = g;
        }
        return last;
    }

    // Where the window stands once it has stopped moving: three readings 100 ms apart agree (5 s at most).
    XSession::Geometry settledPlace (unsigned long window)
    {
        auto last = x->geometry (window);
        for (int same = 0, reads = 0; same < 2 && reads < 50; ++reads)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
            const auto g = x->geometry (window);
            same = (g.x == last.x && g.y == last.y && g.width == last.width && g.height == last.height) ? same + 1 : 0;
            last = g;
        }
        return last;
    }

    // Moves the window and waits until it stands there: both programs first centre themselves, on top of
    // each other, and a click aimed at one must not land on the other.
    XSession::Geometry placedGeometry (unsigned long window, int left, int top)
    {
        auto g = settledGeometry (window);
        for (int reads = 0; reads < 30 && (g.x != left || g.y != top); ++reads)
        {
            if (reads % 5 == 0)
                x->move (window, left, top);
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
            g = x->geometry (window);
        }
        return g;
    }

    // Closes the window as a window manager's close button does; the program must end by itself.
    void closeAndExpectExit (AppProcess& app, unsigned long window)
    {
        // With no window manager on the virtual display, a close request sent while a pop-up menu
        // holds the pointer is now and then not delivered; a user would press the close button again.
        int status = -1;
        bool exited = false;
        for (int request = 0; request < 3 && !exited; ++request)
        {
            x->requestClose (window);
            exited = app.waitForExit (quitTimeoutMs / 3, status);
        }
        ASSERT_TRUE (exited) << "still running 15 s after three close requests";
        EXPECT_EQ (status, 0);
    }

    std::unique_ptr<XvfbServer> server;
    std::unique_ptr<XSession> x;
    juce::File home;
};

TEST_F (StandaloneProcessTest, FirstStartShowsTheWindowAndClosingStoresTheState)
{
    unsigned long window = 0;
    auto app = start (standaloneExecutable, window);
    ASSERT_NE (window, 0ul) << "no window titled \"Tolvo\" within 30 s";

    // The instrument's editor under a menu bar of ordinary height, in a window that offers closing.
    const auto g = settledGeometry (window);
    EXPECT_EQ (g.width, 1080);
    EXPECT_GE (g.height - 690, 16) << "window height " << g.height;
    EXPECT_LE (g.height - 690, 40) << "window height " << g.height;
    EXPECT_TRUE (x->supportsCloseProtocol (window));

    // The icon handed to the system is the application's own picture, pixel for pixel.
    const auto icon = x->cardinals (window, "_NET_WM_ICON");
    const auto picture = juce::ImageFileFormat::loadFrom (juce::File (TOLVO_ICON_PATH));
    ASSERT_TRUE (picture.isValid());
    ASSERT_EQ (icon.size(), 2u + 256u * 256u);
    EXPECT_EQ (icon[0], 256u);
    EXPECT_EQ (icon[1], 256u);
    int mismatches = 0;
    for (int y = 0; y < 256; ++y)
        for (int x0 = 0; x0 < 256; ++x0)
        {
            const auto expected = picture.getPixelAt (x0, y);
            const auto actual = juce::Colour ((juce::uint32) icon[2 + (size_t) (y * 256 + x0)]);
            if (actual.getAlpha() != expected.getAlpha() ||
                (expected.getAlpha() > 128 && (std::abs (actual.getRed() - expected.getRed()) > 2 ||
                                               std::abs (actual.getGreen() - expected.getGreen()) > 2 ||
                                               std::abs (actual.getBlue() - expected.getBlue()) > 2)))
                ++mismatches;
        }
    EXPECT_EQ (mismatches, 0);

    closeAndExpectExit (*app, window);

    // The settings go to the per-user configuration folder, nowhere else in the home.
    const auto settings = readSettings (settingsFileIn (home));
    ASSERT_TRUE (settings.count ("filterState")) << settingsFileIn (home).loadFileAsString();
    expectState (settings.at ("filterState"), defaults, nullptr);
    EXPECT_TRUE (settings.count ("windowX") && settings.count ("windowY"));
    EXPECT_FALSE (home.getChildFile (".Tolvo").exists());
}

TEST_F (StandaloneProcessTest, NextStartRestoresTheParametersAndTheSpectrumSwitch)
{
    const Values changed{-12.0, 0.5, 440.0, -20.0};
    int heights[2] = {};
    const char* switches[] = {"0", "1"};
    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE (std::string ("spectrumVisible ") + switches[run]);
        writeFilterState (settingsFileIn (home), filterState (changed, switches[run]));

        unsigned long window = 0;
        auto app = start (standaloneExecutable, window);
        ASSERT_NE (window, 0ul);
        heights[run] = settledGeometry (window).height;
        closeAndExpectExit (*app, window);

        // Had the state not been restored, the defaults would have been stored on the way out.
        expectState (readSettings (settingsFileIn (home))["filterState"], changed, switches[run]);
    }
    // The editor is 392 pixels high without the spectrum and 690 with it.
    EXPECT_EQ (heights[1] - heights[0], 690 - 392);
}

// The player draws the window out to one and a half times its size: the editor scales with it, and
// the next start opens the window at that size; a size out of proportion or beyond 200 % is kept to
// the editor's proportions and limits.
TEST_F (StandaloneProcessTest, WindowSizeComesBackAfterARestart)
{
    unsigned long window = 0;
    auto app = start (standaloneExecutable, window);
    ASSERT_NE (window, 0ul);
    const auto first = settledGeometry (window);
    ASSERT_EQ (first.width, 1080);
    const int menuBarHeight = first.height - 690;

    x->resize (window, 1620, 1035 + menuBarHeight);
    const auto drawnOut = settledGeometry (window);
    EXPECT_EQ (drawnOut.width, 1620);
    EXPECT_EQ (drawnOut.height, 1035 + menuBarHeight);
    closeAndExpectExit (*app, window);

    app = start (standaloneExecutable, window);
    ASSERT_NE (window, 0ul);
    const auto restarted = settledGeometry (window);
    EXPECT_EQ (restarted.width, 1620);
    EXPECT_EQ (restarted.height, 1035 + menuBarHeight);

    x->resize (window, 3000, 1100);
    const auto tooLarge = settledGeometry (window);
    EXPECT_LE (tooLarge.width, 2160);
    EXPECT_GE (tooLarge.width, 810);
    EXPECT_NEAR (tooLarge.height - menuBarHeight, tooLarge.width * 690.0 / 1080.0, 1.0);
    closeAndExpectExit (*app, window);
}

// The whole session comes back after a real quit and start: the articulation, the sliders and the
// recording with its loop, as the development build keeps them. A recording deleted between runs is
// dropped from the state, and the rest still comes back.
TEST_F (StandaloneProcessTest, NextStartRestoresTheSessionAndDropsAMissingRecording)
{
    ASSERT_TRUE (devExecutable.existsAsFile()) << devExecutable.getFullPathName();
    const auto recording = home.getChildFile ("takes/oboe take.wav");
    ASSERT_TRUE (recording.getParentDirectory().createDirectory());
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (recording), 48000.0, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        juce::AudioBuffer<float> silence (1, 48000 * 3);
        silence.clear();
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (silence, 0, silence.getNumSamples()));
    }

    const std::map<juce::String, juce::String> session{
        {"articulationType", "2"}, {"autoVibrato", "0"},   {"fastVibrato", "1"},       {"trillInterval", "1"},
        {"trillContinuous", "0"},  {"modWheel", "0.8"},    {"vibratoAmount", "1.5"},   {"vibratoSpeed", "0.75"},
        {"trillSpeed", "1.25"},    {"loopStart", "0.5"},   {"loopEnd", "2.5"},         {"loopEnabled", "1"},
        {"referenceFile", recording.getFullPathName()}};
    juce::XmlElement root ("Tolvo");
    for (const auto& [name, value] : session)
        root.setAttribute (name, value);
    auto* param = root.createNewChildElement ("PARAM");
    param->setAttribute ("id", "level");
    param->setAttribute ("value", -12.0);
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (root, blob);
    writeFilterState (settingsFileIn (home), blob.toBase64Encoding());

    for (const bool recordingThere : {true, false})
    {
        SCOPED_TRACE (recordingThere ? "recording there" : "recording deleted");
        if (!recordingThere)
        {
            ASSERT_TRUE (recording.deleteFile());
        }
        unsigned long window = 0;
        auto app = start (devExecutable, window);
        ASSERT_NE (window, 0ul);
        settledGeometry (window);
        closeAndExpectExit (*app, window);

        const auto saved = decodeState (readSettings (settingsFileIn (home))["filterState"]);
        ASSERT_NE (saved, nullptr);
        for (const auto& [name, value] : session)
        {
            const bool aboutTheRecording = name.startsWith ("loop") || name == "referenceFile";
            if (aboutTheRecording && !recordingThere)
                EXPECT_FALSE (saved->hasAttribute (name)) << name;
            else
                EXPECT_EQ (saved->getStringAttribute (name), value) << name;
        }
        EXPECT_NEAR (saved->getChildByAttribute ("id", "level")->getStringAttribute ("value").getDoubleValue(), -12.0,
                     1e-6);
    }
}

class UnreadableSettingsTest : public StandaloneProcessTest, public ::testing::WithParamInterface<const char*>
{
};

TEST_P (UnreadableSettingsTest, StartsWithDefaultsAndKeepsTheFileUntilAGoodStateReplacesIt)
{
    const auto file = settingsFileIn (home);
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText (GetParam(), false, false, nullptr));

    unsigned long window = 0;
    auto app = start (standaloneExecutable, window);
    ASSERT_NE (window, 0ul) << "the application did not start";
    EXPECT_EQ (settledGeometry (window).width, 1080);

    // Past the settings' 3 s save delay, the unreadable file is still there as it was.
    std::this_thread::sleep_for (std::chrono::milliseconds (3500));
    EXPECT_EQ (file.loadFileAsString(), juce::String (GetParam()));

    closeAndExpectExit (*app, window);
    const auto settings = readSettings (file);
    ASSERT_TRUE (settings.count ("filterState")) << file.loadFileAsString();
    expectState (settings.at ("filterState"), defaults, nullptr);
}

// Far deeper than the framework's recursive XML reader survives.
const std::string deeplyNestedSettings = "<?xml version=\"1.0\"?>\n<PROPERTIES><VALUE name=\"x\">" +
                                         juce::String::repeatedString ("<a>", 30000).toStdString() +
                                         juce::String::repeatedString ("</a>", 30000).toStdString() +
                                         "</VALUE></PROPERTIES>\n";

INSTANTIATE_TEST_SUITE_P (
    Contents, UnreadableSettingsTest,
    ::testing::Values ("not a settings file at all \x01\x7f",
                       "<?xml version=\"1.0\"?>\n<PROPERTIES>\n  <VALUE name=\"filterState\" val=\"",
                       "<?xml version=\"1.0\"?>\n<SOMETHING_ELSE/>\n"));
INSTANTIATE_TEST_SUITE_P (Nesting, UnreadableSettingsTest, ::testing::Values (deeplyNestedSettings.c_str()),
                          [] (const auto&) { return std::string ("ThirtyThousandLevels"); });

// A state nested far too deeply for the framework's reader, stored as a host stores it: the
// instrument starts with its defaults and stores them on the way out.
TEST_F (StandaloneProcessTest, DeeplyNestedStoredStateStartsWithDefaults)
{
    juce::String deep = "<Tolvo><PARAM id=\"level\" value=\"-20.0\"/>";
    deep += juce::String::repeatedString ("<a>", 30000) + juce::String::repeatedString ("</a>", 30000) +
            "</Tolvo>";
    juce::MemoryBlock blob;
    blob.append ("VC2!", 4);
    const auto text = deep.toStdString();
    const auto length = (juce::uint32) text.size();
    for (int shift = 0; shift < 32; shift += 8)
    {
        const auto byte = (char) ((length >> shift) & 0xff);
        blob.append (&byte, 1);
    }
    blob.append (text.data(), text.size());
    blob.append ("", 1);
    writeFilterState (settingsFileIn (home), blob.toBase64Encoding());

    unsigned long window = 0;
    auto app = start (standaloneExecutable, window);
    ASSERT_NE (window, 0ul) << "the application did not start";
    closeAndExpectExit (*app, window);
    expectState (readSettings (settingsFileIn (home))["filterState"], defaults, nullptr);
}

// The settings files that once hung or crashed the program at every start: it starts with the
// defaults for the damaged part, says once what it ignored, keeps the damaged file aside, quits on a
// close request, and leaves a good file behind.
class DamagedSettingsTest : public StandaloneProcessTest, public ::testing::WithParamInterface<const char*>
{
};

TEST_P (DamagedSettingsTest, StartsQuitsAndKeepsTheDamagedFileAside)
{
    const auto damaged = juce::File (TOLVO_FUZZ_REGRESSIONS).getChildFile ("settings").getChildFile (GetParam());
    const auto file = settingsFileIn (home);
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    const auto bytes = regressionInput (damaged);
    ASSERT_GT (bytes.getSize(), 0u);
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    unsigned long window = 0;
    auto app = start (standaloneExecutable, window);
    ASSERT_NE (window, 0ul) << "the application did not start";
    closeAndExpectExit (*app, window);

    const auto copy = file.getSiblingFile ("Tolvo.settings.damaged");
    juce::MemoryBlock kept;
    EXPECT_TRUE (copy.loadFileAsData (kept) && kept == bytes);
    const auto output = home.getChildFile ("output.log").loadFileAsString();
    EXPECT_EQ (output.indexOf ("ignored"), output.lastIndexOf ("ignored")) << output;
    EXPECT_TRUE (output.contains ("settings file")) << output;

    const auto settings = readSettings (file);
    ASSERT_TRUE (settings.count ("filterState")) << file.loadFileAsString();
    expectState (settings.at ("filterState"), defaults, nullptr);
}

INSTANTIATE_TEST_SUITE_P (Hostile, DamagedSettingsTest,
                          ::testing::Values ("settings-pi-then-text-hang.settings",
                                             "settings-filterstate-pi-then-text-hang.settings",
                                             "settings-audiosetup-pi-then-text.settings",
                                             "settings-filterstate-negative-size.settings",
                                             "settings-one-byte-slip.settings",
                                             "settings-audiosetup-deep-escaped.settings.gz"),
                          [] (const auto& instance)
                          {
                              auto name = juce::String (instance.param).upToFirstOccurrenceOf (".", false, false);
                              return name.removeCharacters ("-").toStdString();
                          });

// The state survives beside a damaged part: a good state in a file whose device setup is damaged.
TEST_F (StandaloneProcessTest, DamagedDeviceSetupKeepsTheStoredState)
{
    const Values changed{-12.5, 0.1, 432.0, 3.0};
    const auto file = settingsFileIn (home);
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText ("<?xml version=\"1.0\"?>\n<PROPERTIES>\n  <VALUE name=\"audioSetup\" "
                                       "val=\"&lt;DEVICESETUP&gt;&lt;?a?&gt;x&lt;/DEVICESETUP&gt;\"/>\n"
                                       "  <VALUE name=\"filterState\" val=\"" +
                                       filterState (changed, "0") + "\"/>\n</PROPERTIES>\n"));

    unsigned long window = 0;
    auto app = start (standaloneExecutable, window);
    ASSERT_NE (window, 0ul) << "the application did not start";
    closeAndExpectExit (*app, window);
    expectState (readSettings (file)["filterState"], changed, "0");
}

// A write killed between the temporary file and the rename leaves "Tolvo_temp<hex>.settings": old
// ones go at the next start, a fresh one (another instance's write under way) stays.
TEST_F (StandaloneProcessTest, StaleTemporarySettingsFilesAreRemovedAtStart)
{
    const auto folder = settingsFileIn (home).getParentDirectory();
    ASSERT_TRUE (folder.createDirectory());
    const auto stale = folder.getChildFile ("Tolvo_temp1a2b3c4d.settings");
    const auto fresh = folder.getChildFile ("Tolvo_temp5e6f7a8b.settings");
    const auto other = folder.getChildFile ("notes_temp1.settings");
    for (const auto& f : {stale, fresh, other})
        ASSERT_TRUE (f.replaceWithText ("<PROPERTIES/>"));
    const auto longAgo = juce::Time::getCurrentTime() - juce::RelativeTime::hours (1);
    ASSERT_TRUE (stale.setLastModificationTime (longAgo) && other.setLastModificationTime (longAgo));

    unsigned long window = 0;
    auto app = start (standaloneExecutable, window);
    ASSERT_NE (window, 0ul) << "the application did not start";
    closeAndExpectExit (*app, window);
    EXPECT_FALSE (stale.exists());
    EXPECT_TRUE (fresh.exists());
    EXPECT_TRUE (other.exists());
}

// A take the last run never closed (its header written at the start and never again, as a kill or a
// power cut leaves it) is mended at the next start and said, on standard error and in a message box:
// its header then counts every whole sample frame the file holds.
TEST_F (StandaloneProcessTest, ATakeLeftOpenIsMendedAtTheNextStart)
{
    const auto take = home.getChildFile ("Music").getChildFile ("open take.wav");
    ASSERT_TRUE (take.getParentDirectory().createDirectory());
    {
        // 44-byte header counting no samples, then 0.5 s of stereo 24-bit frames and part of one more.
        juce::MemoryOutputStream bytes;
        bytes.write ("RIFF", 4);
        bytes.writeInt (36);
        bytes.write ("WAVEfmt ", 8);
        bytes.writeInt (16);
        bytes.writeShort (1);
        bytes.writeShort (2);
        bytes.writeInt (48000);
        bytes.writeInt (48000 * 6);
        bytes.writeShort (6);
        bytes.writeShort (24);
        bytes.write ("data", 4);
        bytes.writeInt (0);
        bytes.writeRepeatedByte (0x10, 24000 * 6 + 3);
        ASSERT_TRUE (take.replaceWithData (bytes.getData(), bytes.getDataSize()));
    }
    const auto file = settingsFileIn (home);
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"unclosedTake\" val=\"" +
                                       take.getFullPathName() + "\"/>\n</PROPERTIES>\n"));

    unsigned long window = 0;
    auto app = start (standaloneExecutable, window);
    ASSERT_NE (window, 0ul) << "the application did not start";
    EXPECT_NE (x->waitForWindow ("Take repaired", app->id(), startTimeoutMs), 0ul) << "no message box";
    closeAndExpectExit (*app, window);

    const auto output = home.getChildFile ("output.log").loadFileAsString();
    EXPECT_TRUE (output.contains ("open take.wav was not closed")) << output;
    EXPECT_TRUE (output.contains ("0.5 s")) << output;
    EXPECT_EQ (take.getSize(), 44 + 24000 * 6);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (take.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 24000);
    EXPECT_FALSE (file.loadFileAsString().contains ("unclosedTake")) << "said once";
}

// Settings that cannot be written on the way out (here the folder is gone, a file in its place, as
// a full disk also refuses the write) are said, on standard error and in a message box that the next
// close request dismisses; the old file is kept as it was.
TEST_F (StandaloneProcessTest, SettingsThatCannotBeSavedAreSaidAndTheOldFileKept)
{
    const auto file = settingsFileIn (home);
    const Values changed{-12.5, 0.1, 432.0, 3.0};
    writeFilterState (file, filterState (changed, nullptr));
    const auto before = file.loadFileAsString();

    unsigned long window = 0;
    auto app = start (standaloneExecutable, window);
    ASSERT_NE (window, 0ul) << "the application did not start";

    // A change to keep: the window moved.
    const auto placed = placedGeometry (window, 40, 60);
    ASSERT_EQ (placed.x, 40);
    const auto folder = file.getParentDirectory();
    const auto movedAway = folder.getSiblingFile ("moved");
    ASSERT_TRUE (folder.moveFileTo (movedAway));
    ASSERT_TRUE (folder.replaceWithText ("a file where the settings folder was"));

    // As in closeAndExpectExit, a close request is now and then lost without a window manager.
    unsigned long box = 0;
    for (int request = 0; request < 3 && box == 0; ++request)
    {
        x->requestClose (window);
        box = x->waitForWindow ("Settings not saved", app->id(), startTimeoutMs / 3);
    }
    EXPECT_NE (box, 0ul) << "no message box";
    closeAndExpectExit (*app, window);

    const auto output = home.getChildFile ("output.log").loadFileAsString();
    EXPECT_TRUE (output.contains ("cannot save the settings")) << output;
    EXPECT_EQ (movedAway.getChildFile ("Tolvo.settings").loadFileAsString(), before);
}

// Ctrl-C in the terminal and a session's SIGTERM quit as the close button does: the state is saved.
TEST_F (StandaloneProcessTest, InterruptAndTerminateSaveTheStateAndQuit)
{
    for (const int signalNumber : {SIGINT, SIGTERM})
    {
        SCOPED_TRACE (signalNumber == SIGINT ? "SIGINT" : "SIGTERM");
        settingsFileIn (home).deleteFile();
        unsigned long window = 0;
        auto app = start (standaloneExecutable, window);
        ASSERT_NE (window, 0ul);
        settledGeometry (window);
        ASSERT_EQ (kill (app->id(), signalNumber), 0);
        int status = -1;
        ASSERT_TRUE (app->waitForExit (quitTimeoutMs, status)) << "still running 15 s after the signal";
        EXPECT_EQ (status, 0);
        const auto settings = readSettings (settingsFileIn (home));
        ASSERT_TRUE (settings.count ("filterState")) << settingsFileIn (home).loadFileAsString();
        expectState (settings.at ("filterState"), defaults, nullptr);
    }
}

// A settings path that is a FIFO would block the start for good: refused with a line on standard
// error, the instrument starts with its defaults, and the FIFO is still a FIFO afterwards.
TEST_F (StandaloneProcessTest, SettingsPathThatIsNotARegularFileIsRefused)
{
    const auto file = settingsFileIn (home);
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_EQ (mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0);

    unsigned long window = 0;
    auto app = start (standaloneExecutable, window);
    ASSERT_NE (window, 0ul) << "no window within 30 s";
    closeAndExpectExit (*app, window);

    EXPECT_TRUE (home.getChildFile ("output.log").loadFileAsString().contains ("not a regular file"));
    struct stat info = {};
    ASSERT_EQ (stat (file.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISFIFO (info.st_mode));
}

// A settings folder that cannot be made (here a file stands where its parent should be) is said
// once on standard error; the instrument runs all the same.
TEST_F (StandaloneProcessTest, UnwritableSettingsFolderIsSaidOnce)
{
    ASSERT_TRUE (home.getChildFile ("config").replaceWithText ("a file where a folder should be"));

    unsigned long window = 0;
    auto app = start (standaloneExecutable, window);
    ASSERT_NE (window, 0ul) << "the application did not start";
    closeAndExpectExit (*app, window);

    const auto output = home.getChildFile ("output.log").loadFileAsString();
    int said = 0;
    for (const auto& line : juce::StringArray::fromLines (output))
        said += line.contains ("cannot write the settings folder") ? 1 : 0;
    EXPECT_EQ (said, 1) << output;
}

TEST_F (StandaloneProcessTest, TwoInstancesRunAtOnceAndTheDevelopmentBuildOffersTheRecording)
{
    ASSERT_TRUE (devExecutable.existsAsFile()) << devExecutable.getFullPathName();

    // Both programs share one home and so one settings file.
    unsigned long windows[2] = {};
    auto normal = start (standaloneExecutable, windows[0]);
    auto dev = start (devExecutable, windows[1]);
    ASSERT_NE (windows[0], 0ul);
    ASSERT_NE (windows[1], 0ul);
    const int corners[2][2] = {{0, 0}, {800, 400}};

    // Open each File menu with the mouse and measure the pop-up: the development build's has one item
    // and one separator more. Then close the window with the menu still open.
    int menuHeights[2] = {};
    AppProcess* apps[2] = {normal.get(), dev.get()};
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE (i == 0 ? "Tolvo" : "Tolvo_dev");
        const auto g = placedGeometry (windows[i], corners[i][0], corners[i][1]);
        ASSERT_EQ (g.x, corners[i][0]);
        ASSERT_EQ (g.y, corners[i][1]);
        // A busy machine may deliver the first click before the window has taken the focus: the
        // menu bar only answers in the active window, so try again a few times.
        std::vector<unsigned long> popups;
        for (int attempt = 0; attempt < 5 && popups.empty(); ++attempt)
        {
            x->focus (windows[i]);
            std::this_thread::sleep_for (std::chrono::milliseconds (300));
            ASSERT_TRUE (x->click (g.x + 20, g.y + 10));
            for (int wait = 0; wait < 40 && popups.empty(); ++wait)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (50));
                popups = x->popupWindows();
            }
        }
        ASSERT_EQ (popups.size(), 1u) << "the File menu did not open";
        // The pop-up may appear before it has taken its final size: measure it once it holds still.
        menuHeights[i] = settledGeometry (popups[0]).height;

        closeAndExpectExit (*apps[i], windows[i]);
    }
    EXPECT_GT (menuHeights[1], menuHeights[0]);

    expectState (readSettings (settingsFileIn (home))["filterState"], defaults, nullptr);
}

// Under a window manager the window comes back where the player left it, start after start. It once
// crept down by the title bar's height on about every second start.
TEST_F (StandaloneProcessTest, WindowStaysWhereItWasLeftUnderAWindowManager)
{
    WindowManager manager (server->display());
    ASSERT_TRUE (manager.running()) << "openbox did not start";

    std::vector<XSession::Geometry> places;
    for (int run = 0; run < 6; ++run)
    {
        SCOPED_TRACE ("start " + std::to_string (run + 1));
        unsigned long window = 0;
        auto app = start (standaloneExecutable, window);
        ASSERT_NE (window, 0ul);
        // The window may still be put right during its first seconds, as the manager frames it.
        std::this_thread::sleep_for (std::chrono::milliseconds (3200));
        auto place = settledPlace (window);
        if (run == 0)
        {
            // The player drags it somewhere of their own first.
            ASSERT_TRUE (x->moveFrame (window, 310, 170));
            place = settledPlace (window);
            EXPECT_NE (place.y, 0);
        }
        std::cout << "start " << run + 1 << ": window at " << place.x << ", " << place.y << std::endl;
        places.push_back (place);
        closeAndExpectExit (*app, window);
    }
    for (size_t run = 1; run < places.size(); ++run)
    {
        EXPECT_EQ (places[run].x, places[0].x) << "start " << run + 1;
        EXPECT_EQ (places[run].y, places[0].y) << "start " << run + 1;
    }
}

// Ctrl+Q quits as the close button does, the state saved on the way.
TEST_F (StandaloneProcessTest, ControlQQuitsAndSavesTheState)
{
    WindowManager manager (server->display());
    ASSERT_TRUE (manager.running()) << "openbox did not start";
    const Values changed{-12.0, 0.5, 440.0, -20.0};
    writeFilterState (settingsFileIn (home), filterState (changed, "1"));

    unsigned long window = 0;
    auto app = start (standaloneExecutable, window);
    ASSERT_NE (window, 0ul);
    settledPlace (window);
    settingsFileIn (home).deleteFile();
    ASSERT_TRUE (x->pressKeys (window, "ctrl+q"));
    int status = -1;
    ASSERT_TRUE (app->waitForExit (quitTimeoutMs, status)) << "still running 15 s after Ctrl+Q";
    EXPECT_EQ (status, 0);
    expectState (readSettings (settingsFileIn (home))["filterState"], changed, "1");
}

namespace
{
// What the kernel has counted for a process: processor time in clock ticks (user and system, all
// threads) and how often its main thread, the message thread, went to sleep and was woken.
struct ProcessCounts
{
    long long cpuTicks = -1;
    long long mainThreadWakes = -1;
};

ProcessCounts countsOf (pid_t pid)
{
    ProcessCounts counts;
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    // The fields after the command name, which may hold spaces: utime and stime are its 12th and 13th.
    const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), true);
    if (fields.size() > 12)
        counts.cpuTicks = fields[11].getLargeIntValue() + fields[12].getLargeIntValue();
    juce::StringArray status;
    status.addLines (juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString());
    for (const auto& line : status)
        if (line.startsWith ("voluntary_ctxt_switches:"))
            counts.mainThreadWakes = line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    return counts;
}
} // namespace

// A window at rest, with nothing playing and nothing changing, hardly wakes the program: over 20 s it
// takes less than 1 % of a core (about 0.3 % measured here; 1.2 to 3 % before its timers learnt to
// rest) and its message thread wakes fewer than 35 times a second (about 20; 145 before). Processor
// time, not wall time, so a busy machine does not make it fail; the wake-ups do not depend on the load
// at all. After the rest the window still answers at once: a key pressed with the mouse on the
// on-screen keyboard lights while held and goes dark when let go.
TEST_F (StandaloneProcessTest, WindowAtRestHardlyWakesTheProgramAndStillRepaints)
{
    constexpr int settleSeconds = 10; // start-up work (placing the window, first analyses) ends within it
    constexpr int restSeconds = 20;
    constexpr double maximumCoreShare = 0.01;
    constexpr double maximumWakesPerSecond = 35.0;

    unsigned long window = 0;
    auto app = start (standaloneExecutable, window);
    ASSERT_NE (window, 0ul);
    const auto g = settledGeometry (window);
    std::this_thread::sleep_for (std::chrono::seconds (settleSeconds));

    const auto before = countsOf (app->id());
    std::this_thread::sleep_for (std::chrono::seconds (restSeconds));
    const auto after = countsOf (app->id());
    ASSERT_GE (before.cpuTicks, 0);
    ASSERT_GE (before.mainThreadWakes, 0);

    const double coreShare =
        (double) (after.cpuTicks - before.cpuTicks) / (double) sysconf (_SC_CLK_TCK) / restSeconds;
    const double wakesPerSecond = (double) (after.mainThreadWakes - before.mainThreadWakes) / restSeconds;
    std::cout << "at rest for " << restSeconds << " s: " << 100.0 * coreShare
              << " % of a core, the message thread woken " << wakesPerSecond << " times a second" << std::endl;
    EXPECT_LT (coreShare, maximumCoreShare);
    EXPECT_LT (wakesPerSecond, maximumWakesPerSecond);

    // The editor (690 high with the spectrum) sits at the window's bottom, under the menu bar; its
    // keyboard spans 148 to 1068 across, 562 to 678 down, 36 white keys. A point low on the 15th white
    // key, below the black ones.
    const int editorTop = g.y + g.height - 690;
    const int keyX = g.x + 148 + (int) (920.0 / 36.0 * 14.5);
    const int keyY = editorTop + 562 + 100;
    const auto blue = [] (unsigned long colour) { return (int) (colour & 0xff); };
    EXPECT_GT (blue (x->screenColour (keyX, keyY)), 0xc0) << "a white key before it is played";

    // Read the key through most of the hold: on a loaded machine the press itself can reach the program
    // late, and what matters is that the held key lights, not when the mouse arrived.
    std::thread player ([&] { x->holdClick (keyX, keyY, 2.0); });
    auto held = x->screenColour (keyX, keyY);
    for (int tick = 0; tick < 18 && blue (held) >= 0x40; ++tick)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        held = x->screenColour (keyX, keyY);
    }
    player.join();
    std::this_thread::sleep_for (std::chrono::milliseconds (500));
    const auto released = x->screenColour (keyX, keyY);
    EXPECT_LT (blue (held), 0x40) << "a held key is lit yellow: " << std::hex << held;
    EXPECT_GT (blue (released), 0x60) << "a released key is no longer lit: " << std::hex << released;

    closeAndExpectExit (*app, window);
}

namespace
{
// How many pixels of the area differ plainly (by more than a sixth of a channel's range) between two
// readings of it.
int differingPixels (const std::vector<unsigned long>& a, const std::vector<unsigned long>& b)
{
    if (a.size() != b.size() || a.empty())
        return -1;
    const auto channelsApart = [] (unsigned long p, unsigned long q)
    {
        int most = 0;
        for (int shift : {0, 8, 16})
            most = std::max (most, std::abs ((int) ((p >> shift) & 0xff) - (int) ((q >> shift) & 0xff)));
        return most > 42;
    };
    int differing = 0;
    for (size_t i = 0; i < a.size(); ++i)
        differing += channelsApart (a[i], b[i]) ? 1 : 0;
    return differing;
}

XSession::Geometry overlap (const XSession::Geometry& a, const XSession::Geometry& b)
{
    const int left = std::max (a.x, b.x), top = std::max (a.y, b.y);
    const int right = std::min (a.x + a.width, b.x + b.width), bottom = std::min (a.y + a.height, b.y + b.height);
    return {left, top, std::max (0, right - left), std::max (0, bottom - top)};
}

// The pixels of `part` out of a reading of the area `whole` that holds it, row by row.
std::vector<unsigned long> pixelsOf (const std::vector<unsigned long>& reading, const XSession::Geometry& whole,
                                     const XSession::Geometry& part)
{
    std::vector<unsigned long> pixels;
    for (int row = part.y; row < part.y + part.height; ++row)
        for (int column = part.x; column < part.x + part.width; ++column)
            pixels.push_back (reading[(size_t) ((row - whole.y) * whole.width + column - whole.x)]);
    return pixels;
}
} // namespace

// A dialog or a menu closed over the resting window leaves nothing of itself behind: under a window manager with
// no compositor, the part of the window it covered is painted again at once. Before the window's events
// were taken from the X library's own queue, the image of a cancelled "Save current state" chooser
// stayed on the window for two seconds or more after about every second cancel (once for over 40 s,
// until the mouse crossed it): the expose events sat in that queue while the message loop slept on the
// empty connection.
TEST_F (StandaloneProcessTest, ACancelledDialogLeavesNoImageOnTheWindow)
{
    WindowManager manager (server->display());
    ASSERT_TRUE (manager.running()) << "openbox did not start";

    unsigned long window = 0;
    auto app = start (standaloneExecutable, window);
    ASSERT_NE (window, 0ul);
    std::this_thread::sleep_for (std::chrono::milliseconds (3200)); // placed and framed
    const auto g = settledPlace (window);
    std::this_thread::sleep_for (std::chrono::seconds (2)); // the spectrum and keyboard come to rest

    const auto restingBefore = x->screenArea (g);
    ASSERT_FALSE (restingBefore.empty());

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE ("dialog " + std::to_string (round + 1));
        ASSERT_TRUE (x->pressKeys (window, "ctrl+s"));
        const auto dialog = x->waitForWindow ("Save current state", app->id(), 10000);
        ASSERT_NE (dialog, 0ul) << "the chooser did not open";
        const auto covered = overlap (settledPlace (dialog), g);
        ASSERT_GT (covered.width * covered.height, 10000) << "the dialog stands over the window";
        ASSERT_GT (differingPixels (x->screenArea (g), restingBefore), 10000) << "the dialog is on the screen";

        ASSERT_TRUE (x->typeKeysToFocus ("Escape"));
        // At once: well within the half second a player would call a moment.
        int left = -1, waited = 0;
        for (int wait = 0; wait < 20; ++wait, waited += 100)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
            left = differingPixels (x->screenArea (g), restingBefore);
            if (left < covered.width * covered.height / 100)
                break;
        }
        std::cout << "pixels of the window still wrong " << waited << " ms after the cancel: " << left << std::endl;
        // A part painted again may round its edges' shading a little differently from the whole.
        EXPECT_LT (left, covered.width * covered.height / 100) << "the cancelled dialog's image stays on the window";
    }

    // A menu closed without a choice: only the part it covered is compared, since the menu bar's "File"
    // may stay lit under the pointer, which stays where it clicked (a move would wake the program).
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE ("menu " + std::to_string (round + 1));
        std::vector<unsigned long> popups;
        for (int attempt = 0; attempt < 5 && popups.empty(); ++attempt)
        {
            x->focus (window);
            std::this_thread::sleep_for (std::chrono::milliseconds (300));
            ASSERT_TRUE (x->click (g.x + 20, g.y + 10));
            for (int wait = 0; wait < 40 && popups.empty(); ++wait)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (50));
                popups = x->popupWindows();
            }
        }
        ASSERT_FALSE (popups.empty()) << "the File menu did not open";
        // A tooltip may be up beside the menu: the menu is the largest of them.
        XSession::Geometry covered;
        for (const auto popup : popups)
            if (const auto area = overlap (settledPlace (popup), g); area.width * area.height > covered.width * covered.height)
                covered = area;
        ASSERT_GT (covered.width * covered.height, 10000) << "the menu stands over the window";
        const auto restingUnder = pixelsOf (restingBefore, g, covered);
        ASSERT_GT (differingPixels (x->screenArea (covered), restingUnder), 5000) << "the menu is on the screen";

        ASSERT_TRUE (x->typeKeysToFocus ("Escape"));
        int left = -1, waited = 0;
        for (int wait = 0; wait < 20; ++wait, waited += 100)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
            left = differingPixels (x->screenArea (covered), restingUnder);
            if (left < covered.width * covered.height / 100)
                break;
        }
        std::cout << "pixels under the menu still wrong " << waited << " ms after it closed: " << left << std::endl;
        EXPECT_LT (left, covered.width * covered.height / 100) << "the closed menu's image stays on the window";
    }
    closeAndExpectExit (*app, window);
}
