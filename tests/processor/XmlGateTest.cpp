// The check before the framework's XML reader: well-formed UTF-8 documents within the limits pass,
// everything else is refused with a reason.

#include "processor/XmlGate.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Returns the gate's verdict and also checks that the reason is empty exactly when the text is
// accepted, so each test that calls this covers that rule too. A mismatch is recorded as a
// failure, but the verdict still goes back to the caller.
bool passes (const std::string& text, XmlGate::Limits limits = XmlGate::stateLimits)
{
    juce::String reason;
    const bool ok = XmlGate::check (text.data(), text.size(), limits, &reason);
    EXPECT_EQ (ok, reason.isEmpty()) << reason;
    return ok;
}

// Puts all opening tags before the closing ones, so the last element sits at level `depth`. Each
// level costs 7 bytes: nested (9) is 63 bytes, far under a 1000-byte limit, which leaves depth as
// the only ground for refusal.
std::string nested (int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    return text;
}
} // namespace

TEST (XmlGate, AcceptsWellFormedDocumentsAndRefusesTheRest)
{
    struct Case
    {
        const char* name;
        std::string text;
        bool accepted;
    };
    // Invalid UTF-8 is written as byte escapes: in the truncated case 0xe2 announces three bytes
    // and only two are there. The zero-byte case passes its length, 8, because a string built from
    // the bare literal would end at "<a>".
    const Case cases[] = {
        {"a real state",
         R"(<?xml version="1.0" encoding="UTF-8"?><Tolvo spectrumVisible="0"><PARAM id="level" value="-3.0"/></Tolvo>)",
         true},
        {"multibyte UTF-8", "<T n=\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5\"/>", true},
        {"another encoding declared, read as UTF-8",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><T n=\"\xc3\xa9\"/>", true},
        {"lone 0xff", "<l>\xff</l>", false},
        {"lone continuation byte", "<l>\x80</l>", false},
        {"overlong encoding", "<l>\xc0\xaf</l>", false},
        {"encoded surrogate", "<l>\xed\xa0\x80</l>", false},
        {"truncated sequence at the end", "<l/>\xe2\x82", false},
        {"the blob that hung the framework", "<c>=\"<?xm?> v0", false},
        {"unclosed element", "<Tolvo><PARAM id=\"a\"/>", false},
        {"duplicate attribute", R"(<Tolvo><PARAM id="level" id="room" value="1"/></Tolvo>)", false},
        {"two roots", "<a/><b/>", false},
        {"text only", "level=-30", false},
        {"embedded zero byte", std::string ("<a>\0</a>", 8), false},
        {"document type with entities", R"(<!DOCTYPE a [<!ENTITY e "x">]><a>&e;</a>)", false},
        {"empty", "", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (passes (c.text), c.accepted);
    }
}

TEST (XmlGate, BoundsDepthAndSize)
{
    // At most 1000 bytes and 8 levels.
    const XmlGate::Limits limits{1000, 8};
    EXPECT_TRUE (passes (nested (8), limits));
    EXPECT_FALSE (passes (nested (9), limits));
    // With 7 bytes of tags the two texts come to 997 and 1007 bytes, either side of the limit, at
    // depth 1.
    EXPECT_TRUE (passes ("<a>" + std::string (990, 'x') + "</a>", limits));
    EXPECT_FALSE (passes ("<a>" + std::string (1000, 'x') + "</a>", limits));

    // Far deeper than the framework's recursive reader survives: refused, quickly.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_FALSE (passes (nested (200000), XmlGate::settingsLimits));
    // The time, in milliseconds, includes building the 1.4 million byte string.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 1000.0);
}

TEST (XmlGate, FilesMustBeRegularAndSmallEnough)
{
    // This only picks an unused name; the folder exists once createDirectory succeeds.
    const auto folder = juce::File::createTempFile ("xml-gate");
    ASSERT_TRUE (folder.createDirectory());
    const auto good = folder.getChildFile ("good.settings");
    ASSERT_TRUE (good.replaceWithText ("<PROPERTIES><VALUE name=\"a\" val=\"1\"/></PROPERTIES>"));
    // Well-formed and one level deep, but 2025 bytes long, so under {1000, 8} only its size can
    // refuse it.
    const auto big = folder.getChildFile ("big.settings");
    ASSERT_TRUE (
        big.replaceWithText ("<PROPERTIES>" + juce::String::repeatedString (" ", 2000) + "</PROPERTIES>"));

    juce::String reason;
    EXPECT_TRUE (XmlGate::checkFile (good, XmlGate::settingsLimits, &reason)) << reason;
    EXPECT_FALSE (XmlGate::checkFile (big, {1000, 8}, &reason));
    EXPECT_FALSE (XmlGate::checkFile (folder, XmlGate::settingsLimits, &reason));
    // Compared before the next call, which is handed the same string.
    EXPECT_EQ (reason, "not a regular file");
    EXPECT_FALSE (XmlGate::checkFile (folder.getChildFile ("missing"), XmlGate::settingsLimits, &reason));
    folder.deleteRecursively();
}
