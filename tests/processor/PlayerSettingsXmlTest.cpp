#include "processor/PlayerSettingsXml.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <string>

#ifndef TOLVO_STATE_FIXTURE
#error "TOLVO_STATE_FIXTURE must name the committed state blob"
#endif

namespace
{
// A tuning the tuning door reads: five-limit just intonation, and seven white keys a 297 Hz D.
constexpr const char* justScale =
    "! just.scl\n5-limit just intonation\n12\n16/15\n9/8\n6/5\n5/4\n4/3\n45/32\n"
    "3/2\n8/5\n5/3\n9/5\n15/8\n2/1\n";
constexpr const char* sevenKeyMap = "! seven.kbm\n7\n48\n84\n60\n61\n297.0\n12\n0\n2\nx\n5\n7\n9\n11\n";

// Every field away from its default, each at a value a player can set.
PlayerSettings everyFieldSet()
{
    PlayerSettings s;
    s.articulation = {2, false, true, 1, false};
    s.modWheel = 0.8125f;
    s.vibratoAmount = 1.75f;
    s.vibratoSpeed = 0.625f;
    s.trillSpeed = 1.375f;
    s.wind.response = {0.9f, 0.95f, -0.5f, 0.1f}; // both float ends of the ranges
    s.wind.bendRange = 12.0f;
    s.wind.transposeOctaves = -1;
    s.wind.transposeSemitones = -9;
    s.breathSource = BreathSource::aftertouch;
    s.tuningScale = justScale;
    s.tuningKeyboardMap = sevenKeyMap;
    s.followTuningMessages = true;
    s.mpeInput = true;
    s.midiControllers[(size_t) LearnTarget::vibratoSpeed] = 74;
    s.midiControllers[(size_t) LearnTarget::trill] = 20;
    s.referencePath = juce::File::getSpecialLocation (juce::File::userMusicDirectory)
                          .getChildFile (juce::String (juce::CharPointer_UTF8 ("\xc3\x98resund take.wav")))
                          .getFullPathName()
                          .toStdString();
    s.loopStartSeconds = 1.25;
    s.loopEndSeconds = 7.5;
    s.loopEnabled = true;
    return s;
}

std::unique_ptr<juce::XmlElement> written (const PlayerSettings& settings)
{
    juce::ValueTree root ("Tolvo");
    PlayerSettingsXml::write (settings, root);
    return root.createXml();
}

std::map<std::string, std::string> attributesOf (const juce::XmlElement& xml)
{
    std::map<std::string, std::string> attributes;
    for (int i = 0; i < xml.getNumAttributes(); ++i)
        attributes[xml.getAttributeName (i).toStdString()] = xml.getAttributeValue (i).toStdString();
    return attributes;
}
} // namespace

// The names and texts a saved project holds, written out by hand: a state saved by this version must
// read in every earlier one that knew the field, and the other way round.
TEST (PlayerSettingsXml, WritesTheAttributesTheStateHasAlwaysHeld)
{
    const auto xml = written (everyFieldSet());
    const auto& path = everyFieldSet().referencePath;
    const std::map<std::string, std::string> expected{
        {"articulationType", "2"},
        {"autoVibrato", "0"},
        {"fastVibrato", "1"},
        {"trillInterval", "1"},
        {"trillContinuous", "0"},
        {"modWheel", "0.8125"},
        {"vibratoAmount", "1.75"},
        {"vibratoSpeed", "0.625"},
        {"trillSpeed", "1.375"},
        {"breathStart", "0.9"},
        {"breathFull", "0.95"},
        {"breathCurve", "-0.5"},
        {"breathCeiling", "0.1"},
        {"bendRange", "12"},
        {"transposeOctaves", "-1"},
        {"transposeSemitones", "-9"},
        {"breathSource", "aftertouch"},
        {"tuningScale", justScale},
        {"tuningKeyboardMap", sevenKeyMap},
        {"followTuningMessages", "1"},
        {"midiInput", "mpe"},
        {"midiControllers", "74:vibratoSpeed 20:trill"},
        {"referenceFile", path},
        {"loopStart", "1.25"},
        {"loopEnd", "7.5"},
        {"loopEnabled", "1"},
    };
    EXPECT_EQ (attributesOf (*xml), expected);

    // The defaults leave out what older versions never wrote: no wind set-up, tuning, MIDI input,
    // learned controllers, breath source or recording.
    const std::map<std::string, std::string> fresh{
        {"articulationType", "0"}, {"autoVibrato", "1"},     {"fastVibrato", "0"},
        {"trillInterval", "0"},    {"trillContinuous", "1"}, {"modWheel", "0.45"},
        {"vibratoAmount", "1"},    {"vibratoSpeed", "1"},    {"trillSpeed", "1"},
    };
    EXPECT_EQ (attributesOf (*written (PlayerSettings{})), fresh);
}

TEST (PlayerSettingsXml, EveryFieldComesBackWhateverTheOrderAndBesideUnknownOnes)
{
    const auto settings = everyFieldSet();
    const auto xml = written (settings);
    const auto back = PlayerSettingsXml::read (*xml, PlayerSettings{});
    ASSERT_TRUE (back.has_value());
    EXPECT_EQ (*back, settings);

    // The attributes reversed, with one a later version may add: the same settings.
    juce::XmlElement reordered ("Tolvo");
    for (int i = xml->getNumAttributes(); --i >= 0;)
        reordered.setAttribute (xml->getAttributeName (i), xml->getAttributeValue (i));
    reordered.setAttribute ("chosenInstrument", "soprano");
    const auto again = PlayerSettingsXml::read (reordered, PlayerSettings{});
    ASSERT_TRUE (again.has_value());
    EXPECT_EQ (*again, settings);

    // Each field left out on its own takes its default, or what plays now for the session's fields
    // that states from before the session was kept lack.
    const PlayerSettings defaults;
    for (const auto& row : playerSettingFields)
    {
        SCOPED_TRACE (row.name);
        auto without = *xml;
        without.removeAttribute (row.name);
        PlayerSettings now = settings;
        const auto read = PlayerSettingsXml::read (without, now);
        ASSERT_TRUE (read.has_value());
        PlayerSettings expected = settings;
        if (row.missing == WhenMissing::takesDefault)
        {
            if (row.isNumber())
                row.setNumber (expected, row.number (defaults));
            else
                row.setText (expected, row.text (defaults));
        }
        EXPECT_EQ (*read, expected);
    }
}

// The committed fixture and a state from before the session was kept name none of the settings: the
// session plays on as it was, everything newer is back at its default.
TEST (PlayerSettingsXml, OldStatesKeepTheSessionAndDefaultTheRest)
{
    juce::MemoryBlock fixture;
    ASSERT_TRUE (juce::File (TOLVO_STATE_FIXTURE).loadFileAsData (fixture));
    const auto xml = juce::AudioProcessor::getXmlFromBinary (fixture.getData(), (int) fixture.getSize());
    ASSERT_NE (xml, nullptr);

    const auto playing = everyFieldSet();
    const auto read = PlayerSettingsXml::read (*xml, playing);
    ASSERT_TRUE (read.has_value());
    PlayerSettings expected;
    expected.articulation = playing.articulation;
    expected.modWheel = playing.modWheel;
    expected.vibratoAmount = playing.vibratoAmount;
    expected.vibratoSpeed = playing.vibratoSpeed;
    expected.trillSpeed = playing.trillSpeed;
    expected.referencePath = playing.referencePath;
    expected.loopStartSeconds = playing.loopStartSeconds;
    expected.loopEndSeconds = playing.loopEndSeconds;
    expected.loopEnabled = playing.loopEnabled;
    EXPECT_EQ (*read, expected);
}

TEST (PlayerSettingsXml, HostileValuesRefuseTheWholeState)
{
    const struct
    {
        const char* attribute;
        const char* value;
    } cases[] = {
        {"articulationType", "3"},
        {"articulationType", "1.5"},
        {"articulationType", "-1"},
        {"autoVibrato", "2"},
        {"autoVibrato", "true"},
        {"trillInterval", "3"},
        {"modWheel", "1.01"},
        {"modWheel", "nan"},
        {"modWheel", "0.5x"},
        {"modWheel", " 0.5"},
        {"modWheel", ""},
        {"vibratoAmount", "1e999"},
        {"vibratoSpeed", "0.4"},
        {"trillSpeed", "-inf"},
        {"breathStart", "0.9001"},
        {"breathCeiling", "0.0999"},
        {"bendRange", "25"},
        {"transposeOctaves", "3"},
        {"transposeSemitones", "-12"},
        {"transposeSemitones", "1.5"},
        {"breathFull", "0.02"},
        {"breathSource", "cc3"},
        {"breathSource", ""},
        {"breathSource", "wheel "},
        {"tuningScale", ""},
        {"tuningScale", "x\n3\n100.0\n"},
        {"tuningKeyboardMap", "12\n0\n127\n"},
        {"followTuningMessages", "yes"},
        {"midiInput", "Standard"},
        {"midiInput", ""},
        {"midiControllers", "74:nothing"},
        {"midiControllers", "1:modWheel 1:trill"},
        {"referenceFile", "relative/take.wav"},
        {"referenceFile", ""},
        {"loopStart", "-1"},
        {"loopEnd", "86401"},
        {"loopEnabled", "0.5"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.attribute) + "=\"" + c.value + "\"");
        juce::XmlElement root ("Tolvo");
        root.setAttribute ("modWheel", "0.25");
        root.setAttribute (c.attribute, c.value);
        juce::String reason;
        EXPECT_FALSE (PlayerSettingsXml::read (root, PlayerSettings{}, &reason).has_value());
        EXPECT_TRUE (reason.contains (c.attribute) || reason.contains ("breath source") ||
                     reason.contains ("tuning"))
            << reason;
    }

    // Too long a path is no path a file system gave out, though it is absolute.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory);
    juce::XmlElement root ("Tolvo");
    root.setAttribute ("referenceFile", folder.getChildFile ("take.wav").getFullPathName());
    EXPECT_TRUE (PlayerSettingsXml::read (root, PlayerSettings{}).has_value());
    root.setAttribute ("referenceFile",
                       folder.getChildFile (juce::String::repeatedString ("a", PlayerSettings::maxPathLength))
                           .getFullPathName());
    EXPECT_FALSE (PlayerSettingsXml::read (root, PlayerSettings{}).has_value());
}

// What cannot be read back is never written: values outside their ranges are held at the nearest end,
// and a wind set-up that is not valid as a whole is saved as the defaults.
TEST (PlayerSettingsXml, ValuesOutOfRangeAreSavedWithinIt)
{
    PlayerSettings s;
    s.modWheel = 3.0f;
    s.vibratoAmount = std::numeric_limits<float>::quiet_NaN();
    s.trillSpeed = -1.0f;
    s.articulation.articulationType = 7;
    s.articulation.trillInterval = -2;
    s.wind.response.start = 0.8f; // full stays at 1: valid
    s.wind.bendRange = 30.0f;     // out of range: the whole set-up is saved as the defaults
    s.referencePath = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("take.wav")
                          .getFullPathName()
                          .toStdString();
    s.loopEndSeconds = 1.0e12;
    const auto xml = written (s);
    const auto read = PlayerSettingsXml::read (*xml, PlayerSettings{});
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (read->modWheel, 1.0f);
    EXPECT_EQ (read->vibratoAmount, PlayerSettings::vibratoAmountRange.min);
    EXPECT_EQ (read->trillSpeed, PlayerSettings::trillSpeedRange.min);
    EXPECT_EQ (read->articulation.articulationType, 2);
    EXPECT_EQ (read->articulation.trillInterval, 0);
    EXPECT_EQ (read->wind, WindSettings{});
    EXPECT_EQ (read->loopEndSeconds, PlayerSettings::maxLoopSeconds);
}
