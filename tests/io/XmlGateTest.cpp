// The door for outside text: well-formed UTF-8 documents within the limits are rebuilt as a tree,
// everything else is refused with a reason; numbers and base-64 blocks are read without the framework.

#include "io/XmlGate.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace
{
// Gives the gate's verdict and also checks its reason: an accepted document must leave the reason
// empty, and a refused one must fill it. That check is an EXPECT, so a mismatch is reported and
// the verdict still reaches the caller.
bool passes (const std::string& text, XmlGate::Limits limits = XmlGate::stateLimits)
{
    juce::String reason;
    // Pointer and length go in together, so a text holding a zero byte is judged to its full
    // length instead of ending at the zero.
    const bool ok = XmlGate::check (text.data(), text.size(), limits, &reason);
    EXPECT_EQ (ok, reason.isEmpty()) << reason;
    return ok;
}

// Opens the same element depth times, then closes it as often: 2 gives <a><a></a></a>. Each level
// costs 7 bytes, and 0 gives an empty string.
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
    // The rows with raw bytes each break UTF-8 in one way: c0 af spells a slash in two bytes where
    // one is required, ed a0 80 is the surrogate U+D800, and e2 82 lacks the last byte of a
    // three-byte character. The zero-byte row passes its length, 3 + 1 + 4 = 8, because a string
    // built from the literal alone would stop after <a>.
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
        {"a combining mark in a name (XML takes it, the framework does not)", "<a\xcc\xac/>", false},
        {"a letter beyond ASCII in an attribute's name", "<a \xc3\xa9=\"1\"/>", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (passes (c.text), c.accepted);
    }
}

TEST (XmlGate, BoundsDepthAndSize)
{
    // At most 1000 bytes and 8 levels. The nested texts take only 56 and 63 bytes, so depth alone
    // decides between them; the flat ones take 997 and 1007 bytes at depth one, so size alone
    // decides there.
    const XmlGate::Limits limits{1000, 8};
    EXPECT_TRUE (passes (nested (8), limits));
    EXPECT_FALSE (passes (nested (9), limits));
    EXPECT_TRUE (passes ("<a>" + std::string (990, 'x') + "</a>", limits));
    EXPECT_FALSE (passes ("<a>" + std::string (1000, 'x') + "</a>", limits));

    // Far deeper than the framework's recursive reader survives: refused, quickly.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    // 200000 levels make 1.4 million bytes. The clock is already running while the text is built,
    // so the one-second bound covers that as well.
    EXPECT_FALSE (passes (nested (200000), XmlGate::settingsLimits));
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 1000.0);
}

TEST (XmlGate, FilesMustBeRegularAndSmallEnough)
{
    // createTempFile only picks an unused name, so the folder has to be created before files can
    // go into it.
    const auto folder = juce::File::createTempFile ("xml-gate");
    ASSERT_TRUE (folder.createDirectory());
    const auto good = folder.getChildFile ("good.settings");
    ASSERT_TRUE (good.replaceWithText ("<PROPERTIES><VALUE name=\"a\" val=\"1\"/></PROPERTIES>"));
    // Well-formed and one level deep, but 12 + 2000 + 13 = 2025 bytes long, so under a limit of
    // 1000 only the size can be the ground for refusal.
    const auto big = folder.getChildFile ("big.settings");
    ASSERT_TRUE (
        big.replaceWithText ("<PROPERTIES>" + juce::String::repeatedString (" ", 2000) + "</PROPERTIES>"));

    // Reduces the parsed tree to whether there is one; the reason is passed back for the checks on
    // its exact wording.
    const auto parse = [] (const juce::File& file, XmlGate::Limits limits, juce::String& reason)
    { return XmlGate::parseFile (file, limits, XmlGate::StrayText::refuse, &reason) != nullptr; };
    juce::String reason;
    EXPECT_TRUE (parse (good, XmlGate::settingsLimits, reason)) << reason;
    EXPECT_FALSE (parse (big, {1000, 8}, reason));
    EXPECT_FALSE (parse (folder, XmlGate::settingsLimits, reason));
    EXPECT_EQ (reason, "it is a folder, not a regular file");
    EXPECT_FALSE (parse (folder.getChildFile ("missing"), XmlGate::settingsLimits, reason));
    EXPECT_EQ (reason, "no such file");
    folder.deleteRecursively();
}

// The tree holds the elements and attributes and nothing the framework's reader could trip on:
// instructions and comments are gone, stray text is refused or dropped by the caller's rule.
TEST (XmlGate, RebuildsElementsAndAttributesOnly)
{
    // The line break and two spaces before the first PARAM are deliberate: white space between
    // elements must not count as stray text, even under the refusing rule.
    const std::string text = "<?xml version=\"1.0\"?><!-- c --><Tolvo a=\"1 &amp; 2\"><?pi x?>\n"
                             "  <PARAM id=\"level\" value=\"-3.0\"/><!-- c --><PARAM id=\"room\"/></Tolvo>";
    juce::String reason;
    const auto tree = XmlGate::parse (text.data(), text.size(), XmlGate::stateLimits, XmlGate::StrayText::refuse, &reason);
    ASSERT_NE (tree, nullptr) << reason;
    // Compared as one line without a header, so the order of elements and attributes counts too.
    // The entity must come out as &amp; again: left undecoded on the way in, it would be escaped
    // twice.
    EXPECT_EQ (tree->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()),
               "<Tolvo a=\"1 &amp; 2\"><PARAM id=\"level\" value=\"-3.0\"/><PARAM id=\"room\"/></Tolvo>");

    struct Case
    {
        const char* name;
        std::string text;
        int skipped; // runs of text dropped under StrayText::skip
    };
    // Runs are counted, not characters: in the last row the entity before <a/> is one run and the
    // y after it another, which makes 2.
    const Case withText[] = {
        {"text after an instruction", "<Tolvo><?a?>x</Tolvo>", 1},
        {"CDATA", "<Tolvo><![CDATA[x]]></Tolvo>", 1},
        {"an entity in text", "<Tolvo>&amp;<a/>y</Tolvo>", 2},
    };
    for (const auto& c : withText)
    {
        SCOPED_TRACE (c.name);
        // The same text goes through both rules: refusing gives no tree and a reason, skipping
        // gives a tree and the number of runs dropped.
        EXPECT_EQ (XmlGate::parse (c.text.data(), c.text.size(), XmlGate::stateLimits, XmlGate::StrayText::refuse,
                                   &reason),
                   nullptr);
        EXPECT_TRUE (reason.startsWith ("text where none belongs")) << reason;
        int skipped = 0;
        EXPECT_NE (XmlGate::parse (c.text.data(), c.text.size(), XmlGate::stateLimits, XmlGate::StrayText::skip,
                                   &reason, &skipped),
                   nullptr);
        EXPECT_EQ (skipped, c.skipped);
    }
}

// Wide documents cost linear time: many siblings, many attributes (refused past the limit).
TEST (XmlGate, WideDocumentsStayQuick)
{
    std::string siblings = "<a>";
    for (int i = 0; i < 100000; ++i)
        siblings += "<b/>";
    siblings += "</a>";
    std::string attributes = "<a";
    // Each attribute gets its own name, n0 to n49999, so the refusal cannot come from a duplicate.
    for (int i = 0; i < 50000; ++i)
        attributes += " n" + std::to_string (i) + "=\"\"";
    attributes += "/>";

    // Started once both texts are built, so the bound covers the two parses together and not the
    // string building.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto tree = XmlGate::parse (siblings.data(), siblings.size(), XmlGate::stateLimits, XmlGate::StrayText::refuse);
    // An ASSERT, because the next line dereferences the tree.
    ASSERT_NE (tree, nullptr);
    EXPECT_EQ (tree->getNumChildElements(), 100000);
    juce::String reason;
    EXPECT_EQ (XmlGate::parse (attributes.data(), attributes.size(), XmlGate::stateLimits,
                               XmlGate::StrayText::refuse, &reason),
               nullptr);
    EXPECT_TRUE (reason.startsWith ("an element with too many attributes")) << reason;
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 2000.0); // about 0.1 s; quadratic would take minutes
}

TEST (XmlGate, ReadsNumbersAsTheFrameworkWritesThemAndNothingElse)
{
    // An empty value means the text must be refused. The exponent 4294967297 is 2^32 + 1, which
    // would wrap to 1 in 32 bits and turn the text into 10; 1e309 is past the largest double,
    // while 1e308 still fits.
    const struct
    {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"-3.0", -3.0},  {"446", 446.0},          {"1e-05", 1e-05},     {" +0.5 ", 0.5},
        {"-0", -0.0},    {"1e4294967297", {}},    {"1e308", 1e308},     {"1e309", {}},
        {"nan", {}},     {"inf", {}},             {"", {}},             {"0x10", {}},
        {"3 dB", {}},    {"+-1", {}},             {"1,5", {}},          {"--1", {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // Compares optionals exactly, with no tolerance: a refusal equals only an empty value, and
        // a number must be the very same double.
        EXPECT_EQ (XmlGate::readNumber (c.text), c.value);
    }
}

// The framework's own encoder is the ground truth for the layout; damaged sizes are refused before
// anything is allocated for them.
TEST (XmlGate, DecodesBase64BlocksOnlyWhenTheSizeFitsTheText)
{
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random (7);
    // The small sizes cover every remainder when bytes are packed into 6-bit characters: 1 byte
    // takes 2 characters, 2 take 3, and 3 take exactly 4. Size 0 must decode to an empty block,
    // not to a refusal, and 1000 equals the limit passed below, which is therefore still allowed.
    for (const std::size_t size : {0u, 1u, 2u, 3u, 4u, 5u, 63u, 1000u})
    {
        juce::MemoryBlock original (size);
        for (std::size_t i = 0; i < size; ++i)
            original[i] = (char) random();
        const auto decoded = XmlGate::decodeBase64Block (original.toBase64Encoding(), 1000);
        ASSERT_TRUE (decoded.has_value()) << size;
        EXPECT_EQ (*decoded, original) << size;
    }

    juce::MemoryBlock state (68);
    // 68 bytes are 544 bits, rounded up to 91 characters of 6 bits. 69 bytes would need 92, so
    // raising the size by one no longer matches the text.
    const auto good = state.toBase64Encoding(); // "68.<91 characters>"
    const struct
    {
        const char* name;
        juce::String text;
        // A fragment the refusal must contain, which ties each row to the check meant to stop it.
        const char* reason;
    } refused[] = {
        {"negative size", "-1.VMjLgHL", "no size"},
        {"size with a leading sign slip", "-03." + good.fromFirstOccurrenceOf (".", false, false), "no size"},
        {"no dot", "68", "no size"},
        {"size larger than the limit", "4294967295." + good.fromFirstOccurrenceOf (".", false, false), "more than 1000"},
        {"one character short", good.dropLastCharacters (1), "does not match"},
        {"one character too many", good + ".", "does not match"},
        {"size one larger than the text", "69." + good.fromFirstOccurrenceOf (".", false, false), "does not match"},
        {"a character outside the alphabet", good.replaceSection (5, 1, "*"), "outside its alphabet"},
    };
    for (const auto& c : refused)
    {
        SCOPED_TRACE (c.name);
        juce::String reason;
        EXPECT_FALSE (XmlGate::decodeBase64Block (c.text, 1000, &reason).has_value());
        EXPECT_TRUE (reason.contains (c.reason)) << reason;
    }
}
