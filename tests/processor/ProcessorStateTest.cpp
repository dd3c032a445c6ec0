#include "PageEndBytes.h"
#include "engine/ParameterTable.h"
#include "processor/TolvoProcessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <random>
#include <vector>

#ifndef TOLVO_STATE_FIXTURE
#error "TOLVO_STATE_FIXTURE must name the committed state blob"
#endif

namespace
{
std::map<juce::String, float> parameterValues (TolvoProcessor& p)
{
    std::map<juce::String, float> values;
    for (auto* parameter : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            values[ranged->getParameterID()] = ranged->convertFrom0to1 (ranged->getValue());
    return values;
}

// Whether a parameter is one of the four of the parameter table, whose values a state's PARAM children
// carry; the playing controls' come from the session's attributes.
bool isTableParameter (const juce::String& id)
{
    for (const auto& row : parameterTable)
        if (id == row.id)
            return true;
    return false;
}

void setValue (TolvoProcessor& p, const char* id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

juce::MemoryBlock stateOf (TolvoProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

std::uint32_t readLittleEndian32 (const juce::MemoryBlock& b, size_t offset)
{
    const auto* bytes = static_cast<const std::uint8_t*> (b.getData()) + offset;
    return (std::uint32_t) bytes[0] | ((std::uint32_t) bytes[1] << 8) | ((std::uint32_t) bytes[2] << 16) |
           ((std::uint32_t) bytes[3] << 24);
}

// The blob layout written out by hand: magic "VC2!", the text's length, the text and a zero byte.
juce::MemoryBlock makeBlob (const juce::String& xmlText)
{
    const auto utf8 = xmlText.toStdString();
    juce::MemoryBlock block;
    const std::uint32_t magic = 0x21324356, length = (std::uint32_t) utf8.size();
    for (const auto word : {magic, length})
        for (int shift = 0; shift < 32; shift += 8)
        {
            const auto byte = (char) ((word >> shift) & 0xff);
            block.append (&byte, 1);
        }
    block.append (utf8.data(), utf8.size());
    const char zero = 0;
    block.append (&zero, 1);
    return block;
}

} // namespace

// A fresh processor's blob: the framework's binary XML around a "Tolvo" root holding four PARAM children.
TEST (ProcessorState, FreshBlobHasTheDocumentedLayoutAndDefaults)
{
    TolvoProcessor processor;
    const auto blob = stateOf (processor);

    ASSERT_GT (blob.getSize(), 9u);
    EXPECT_EQ (std::memcmp (blob.getData(), "VC2!", 4), 0);
    EXPECT_EQ (readLittleEndian32 (blob, 4), blob.getSize() - 9);
    EXPECT_EQ (static_cast<const char*> (blob.getData())[blob.getSize() - 1], 0);

    const juce::String text (juce::CharPointer_UTF8 (static_cast<const char*> (blob.getData()) + 8),
                             (size_t) readLittleEndian32 (blob, 4));
    EXPECT_FALSE (text.containsChar ('\n'));
    EXPECT_TRUE (text.startsWith ("<?xml"));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Tolvo");
    EXPECT_FALSE (xml->hasAttribute ("spectrumVisible"));

    // The four, then the playing controls at theirs.
    const std::map<juce::String, double> expected{
        {"level", 0.0},        {"room", 0.3},       {"a4", 446.0}, {"refLevel", -6.0}, {"vibratoAmount", 1.0},
        {"vibratoSpeed", 1.0}, {"trillSpeed", 1.0}, {"attack", 0}, {"vibrato", 0},     {"trill", 0}};
    std::map<juce::String, double> found;
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        found[child->getStringAttribute ("id")] = child->getDoubleAttribute ("value");
    }
    ASSERT_EQ (found.size(), expected.size());
    for (const auto& [id, value] : expected)
        EXPECT_NEAR (found[id], value, 1e-6) << id;
}

TEST (ProcessorState, ParametersAndSpectrumSwitchRoundTrip)
{
    TolvoProcessor source;
    setValue (source, "level", -12.5f);
    setValue (source, "room", 0.8f);
    setValue (source, "a4", 432.0f);
    setValue (source, "refLevel", 3.0f);
    source.parameters.state.setProperty ("spectrumVisible", false, nullptr);
    source.modWheel = 0.9f; // part of the session the state keeps

    TolvoProcessor target;
    const auto blob = stateOf (source);
    target.setStateInformation (blob.getData(), (int) blob.getSize());

    EXPECT_EQ (parameterValues (target), parameterValues (source));
    EXPECT_EQ (target.parameters.state.getProperty ("spectrumVisible").toString(), "0");
    EXPECT_FLOAT_EQ (target.modWheel.load(), 0.9f);

    // A blob without the switch brings the tree back without it, which the editor reads as shown.
    TolvoProcessor fresh;
    const auto freshBlob = stateOf (fresh);
    target.setStateInformation (freshBlob.getData(), (int) freshBlob.getSize());
    EXPECT_FALSE (target.parameters.state.hasProperty ("spectrumVisible"));
    EXPECT_TRUE ((bool) target.parameters.state.getProperty ("spectrumVisible", true));
    EXPECT_EQ (parameterValues (target), parameterValues (fresh));
}

// The application checks the settings file's state before the holder makes the processor and hands
// it the same bytes: what the check read is what is restored, and only for those bytes.
TEST (ProcessorState, AStateReadAheadRestoresOnlyItsOwnBytes)
{
    TolvoProcessor first, second;
    setValue (first, "level", -12.5f);
    first.modWheel = 0.9f;
    first.setBreathSource (BreathSource::aftertouch);
    setValue (second, "room", 0.85f);
    second.vibratoSpeed = 1.4f;
    const auto firstBlob = stateOf (first), secondBlob = stateOf (second);

    ASSERT_TRUE (TolvoProcessor::isStateReadAhead (firstBlob.getData(), (int) firstBlob.getSize()));
    for (const auto* blob : {&secondBlob, &firstBlob, &firstBlob})
    {
        auto& source = blob == &firstBlob ? first : second;
        TolvoProcessor target;
        target.setStateInformation (blob->getData(), (int) blob->getSize());
        for (const auto& [id, value] : parameterValues (source))
        {
            if (!isTableParameter (id))
                continue;
            EXPECT_FLOAT_EQ (parameterValues (target).at (id), value) << id;
        }
        EXPECT_EQ (target.currentSession(), source.currentSession());
    }

    // A blob the check refused keeps nothing, and the processor given it changes nothing.
    const auto damaged = makeBlob (R"(<?xml version="1.0" encoding="UTF-8"?><Tolvo modWheel="7"/>)");
    EXPECT_FALSE (TolvoProcessor::isStateReadAhead (damaged.getData(), (int) damaged.getSize()));
    TolvoProcessor target;
    const auto before = target.currentSession();
    target.setStateInformation (damaged.getData(), (int) damaged.getSize());
    EXPECT_EQ (target.currentSession(), before);
}

// The committed blob is what a released version saved; it must keep loading as it did.
TEST (ProcessorState, CommittedFixtureStillLoads)
{
    juce::MemoryBlock blob;
    ASSERT_TRUE (juce::File (TOLVO_STATE_FIXTURE).loadFileAsData (blob));

    TolvoProcessor processor;
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
    const auto values = parameterValues (processor);
    EXPECT_FLOAT_EQ (values.at ("level"), -9.5f);
    EXPECT_FLOAT_EQ (values.at ("room"), 0.65f);
    EXPECT_FLOAT_EQ (values.at ("a4"), 440.0f);
    EXPECT_FLOAT_EQ (values.at ("refLevel"), -20.0f);
    EXPECT_EQ (processor.parameters.state.getProperty ("spectrumVisible").toString(), "0");
}

TEST (ProcessorState, ForeignEmptyAndBrokenBlobsChangeNothing)
{
    const juce::String foreign =
        R"(<?xml version="1.0" encoding="UTF-8"?><Other><PARAM id="level" value="-30.0"/></Other>)";
    const juce::String notXml = "level=-30";

    std::vector<juce::MemoryBlock> blobs{makeBlob (foreign), makeBlob (notXml), {}};
    juce::MemoryBlock plainText (foreign.toRawUTF8(), foreign.getNumBytesAsUTF8());
    blobs.push_back (plainText);

    for (size_t i = 0; i < blobs.size(); ++i)
    {
        SCOPED_TRACE (i);
        TolvoProcessor processor;
        setValue (processor, "level", -3.0f);
        const auto before = parameterValues (processor);
        processor.setStateInformation (blobs[i].getData(), (int) blobs[i].getSize());
        EXPECT_EQ (parameterValues (processor), before);
    }
}

// A "Tolvo" blob whose values are not finite numbers would reach the voice and the room as NaN or
// infinity and poison every later sample: it is refused whole, like a foreign blob.
TEST (ProcessorState, NonFiniteValuesAreRefused)
{
    for (const char* value : {"nan", "inf", "-inf", "1e999"})
    {
        SCOPED_TRACE (value);
        const auto text =
            juce::String (R"(<?xml version="1.0" encoding="UTF-8"?><Tolvo><PARAM id="room" value=")") +
            value + R"("/><PARAM id="level" value="-20.0"/></Tolvo>)";
        TolvoProcessor processor;
        const auto before = parameterValues (processor);
        const auto blob = makeBlob (text);
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (parameterValues (processor), before);
    }
}

// Thousands of random corruptions of a valid blob: never a crash, never a value outside its range,
// a blob that no longer carries a "Tolvo" document changes nothing at all, and one that does sets
// each parameter to what it says.
TEST (ProcessorState, CorruptedBlobsNeverCrashOrLeaveTheRange)
{
    TolvoProcessor source;
    setValue (source, "level", -20.0f);
    setValue (source, "room", 0.9f);
    setValue (source, "a4", 431.0f);
    source.parameters.state.setProperty ("spectrumVisible", true, nullptr);
    const auto valid = stateOf (source);

    std::mt19937 rng (1234);
    TolvoProcessor target;
    int changed = 0;

    for (int trial = 0; trial < 3000; ++trial)
    {
        juce::MemoryBlock blob (valid);
        auto* bytes = static_cast<std::uint8_t*> (blob.getData());
        const int kind = (int) (rng() % 4);
        if (kind == 0) // truncate
            blob.setSize (rng() % valid.getSize());
        else if (kind == 1) // flip a few bytes
            for (int k = 0, count = 1 + (int) (rng() % 4); k < count; ++k)
                bytes[rng() % blob.getSize()] = (std::uint8_t) rng();
        else if (kind == 2) // corrupt the header
            bytes[rng() % 8] ^= (std::uint8_t) (1u << (rng() % 8));
        else // overwrite one character of the text with a digit or a sign
            bytes[8 + rng() % (blob.getSize() - 9)] = (std::uint8_t) "0123456789.-e"[rng() % 13];

        const auto before = parameterValues (target);
        target.setStateInformation (blob.getData(), (int) blob.getSize());
        const auto after = parameterValues (target);

        for (auto* parameter : target.getParameters())
        {
            auto* f = dynamic_cast<juce::RangedAudioParameter*> (parameter);
            const float value = f->convertFrom0to1 (f->getValue());
            ASSERT_TRUE (std::isfinite (value)) << "trial " << trial;
            ASSERT_GE (value, f->getNormalisableRange().start);
            ASSERT_LE (value, f->getNormalisableRange().end);
        }
        // The playing parameters always say what the atomics play, whatever the blob held.
        EXPECT_FLOAT_EQ (after.at ("vibratoAmount"), target.vibratoAmount.load()) << "trial " << trial;
        EXPECT_FLOAT_EQ (after.at ("trillSpeed"), target.trillSpeed.load()) << "trial " << trial;
        EXPECT_FLOAT_EQ (after.at ("attack"), (float) target.articulationType.load()) << "trial " << trial;

        const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
        if (xml == nullptr || !xml->hasTagName ("Tolvo"))
        {
            ASSERT_EQ (after, before) << "trial " << trial;
        }
        else
        {
            // Each parameter keeps its value or takes what the last child naming it says, held in its
            // range; with no such child, or one without a value, it returns to its default.
            for (auto* parameter : target.getParameters())
            {
                auto* f = dynamic_cast<juce::AudioParameterFloat*> (parameter);
                if (f == nullptr || !isTableParameter (f->getParameterID()))
                    continue;
                const auto id = f->getParameterID();
                if (after.at (id) == before.at (id))
                    continue;
                const juce::XmlElement* child = nullptr;
                for (const auto* c : xml->getChildIterator())
                    if (c->getStringAttribute ("id") == id)
                        child = c;
                const auto said = child != nullptr && child->hasAttribute ("value")
                                      ? (float) child->getStringAttribute ("value").getDoubleValue()
                                      : f->convertFrom0to1 (parameter->getDefaultValue());
                ASSERT_NEAR (after.at (id), juce::jlimit (f->range.start, f->range.end, said),
                             1e-4f * (f->range.end - f->range.start))
                    << "trial " << trial << ": " << id;
            }
        }
        changed += after != before ? 1 : 0;

        // Back to a known state now and then, so later mutations are judged against real changes.
        if (trial % 50 == 0)
            target.setStateInformation (valid.getData(), (int) valid.getSize());
    }
    EXPECT_GT (changed, 0) << "some corruptions only touch a value and still load";
}

// The breath source travels as a word beside "spectrumVisible"; a blob without it, like every blob
// saved before the choice existed, brings back the mod wheel.
TEST (ProcessorState, BreathSourceRoundTripsAndOldStatesLoadTheWheel)
{
    for (const auto& row : breathSourceTable)
    {
        SCOPED_TRACE (row.word);
        TolvoProcessor source;
        source.setBreathSource (row.source);
        TolvoProcessor target;
        target.setBreathSource (BreathSource::aftertouch);
        const auto blob = stateOf (source);
        target.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (target.getBreathSource(), row.source);
        EXPECT_EQ (target.parameters.state.getProperty ("breathSource").toString(), row.word);
    }

    TolvoProcessor fresh;
    EXPECT_FALSE (fresh.parameters.state.hasProperty ("breathSource"));
    juce::MemoryBlock fixture;
    ASSERT_TRUE (juce::File (TOLVO_STATE_FIXTURE).loadFileAsData (fixture));
    for (const auto& old : {stateOf (fresh), fixture})
    {
        TolvoProcessor target;
        target.setBreathSource (BreathSource::breathCC2);
        target.setStateInformation (old.getData(), (int) old.getSize());
        EXPECT_EQ (target.getBreathSource(), BreathSource::modWheel);
        EXPECT_FALSE (target.parameters.state.hasProperty ("breathSource"));
    }
}

// A source this version does not know may come from a newer one or a damaged file: the whole blob is
// refused, parameters and choice alike, as with any other bad value.
TEST (ProcessorState, UnknownBreathSourceIsRefusedWhole)
{
    for (const char* value : {"cc3", "", "1", "Wheel", "wheel "})
    {
        SCOPED_TRACE (value);
        const auto text = juce::String (R"(<?xml version="1.0" encoding="UTF-8"?><Tolvo breathSource=")") +
                          value + R"("><PARAM id="level" value="-20.0"/></Tolvo>)";
        TolvoProcessor processor;
        processor.setBreathSource (BreathSource::breathCC2);
        const auto before = parameterValues (processor);
        const auto blob = makeBlob (text);
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (parameterValues (processor), before);
        EXPECT_EQ (processor.getBreathSource(), BreathSource::breathCC2);
    }

    // The same document with a known word loads.
    TolvoProcessor processor;
    const auto blob = makeBlob (
        R"(<?xml version="1.0" encoding="UTF-8"?><Tolvo breathSource="cc11"><PARAM id="level" value="-20.0"/></Tolvo>)");
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_FLOAT_EQ (parameterValues (processor).at ("level"), -20.0f);
    EXPECT_EQ (processor.getBreathSource(), BreathSource::expressionOnly);
}
// Blobs a damaged project may hold, each of which froze, over-read or was wrongly accepted by the
// framework's reader: all refused in bounded time, and refused means nothing changes.
TEST (ProcessorState, HostileBlobsAreRefusedQuicklyAndChangeNothing)
{
    auto bytes = [] (const juce::MemoryBlock& b)
    {
        const auto* p = static_cast<const std::uint8_t*> (b.getData());
        return std::vector<std::uint8_t> (p, p + b.getSize());
    };
    juce::String deep = R"(<?xml version="1.0" encoding="UTF-8"?><Tolvo><PARAM id="level" value="-30.0"/>)";
    deep += juce::String::repeatedString ("<a>", 30000) + juce::String::repeatedString ("</a>", 30000) +
            "</Tolvo>";

    const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> blobs{
        {"hangs the framework's reader", {0x56, 0x43, 0x32, 0x21, 0xca, 0x00, 0x00, 0x00, 0x3c, 0x63, 0x3e,
                                          0x3d, 0x22, 0x3c, 0x3f, 0x78, 0x6d, 0x3f, 0x3e, 0x20, 0x76, 0x30}},
        {"lone 0xff read past its end",
         {0x56, 0x43, 0x32, 0x21, 0xb2, 0x00, 0x00, 0x00, 0x3c, 0x6c, 0x3e, 0xff}},
        {"duplicate id",
         bytes (makeBlob (R"(<?xml version="1.0" encoding="UTF-8"?><Tolvo spectrumVisible="0">)"
                          R"(<PARAM id="level" id="room" value="-30.0"/></Tolvo>)"))},
        {"thirty thousand levels deep", bytes (makeBlob (deep))},
    };

    for (const auto& [name, blob] : blobs)
    {
        SCOPED_TRACE (name);
        auto processor = std::make_shared<TolvoProcessor>();
        setValue (*processor, "level", -3.0f);
        const auto before = parameterValues (*processor);

        // A frozen call cannot be stopped from here: the program ends with the reason instead.
        auto done = std::async (std::launch::async,
                                [processor, blob = blob]
                                {
                                    const PageEndBytes placed (blob);
                                    processor->setStateInformation (placed.data(), placed.sizeInBytes());
                                });
        if (done.wait_for (std::chrono::seconds (10)) != std::future_status::ready)
        {
            std::fprintf (stderr, "setStateInformation did not return for the blob that %s\n", name);
            std::_Exit (1);
        }
        EXPECT_EQ (parameterValues (*processor), before);
        EXPECT_FALSE (processor->parameters.state.hasProperty ("spectrumVisible"));
    }
}
