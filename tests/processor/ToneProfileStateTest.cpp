// The tone profile where it is kept: the state's PROFILE child and the ".tolvoprofile" file. A profile
// survives both with the same output bits; a hostile profile is refused whole, with a reason, and changes
// nothing; a state without one plays the fitted tone.
#include "TestFolder.h"
#include "processor/ToneProfileFile.h"
#include "processor/ToneProfileXml.h"
#include "processor/TolvoProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#ifndef TOLVO_STATE_FIXTURE
#error "TOLVO_STATE_FIXTURE must name the committed state blob"
#endif

namespace
{
// Both apply to every render in play(), so two results can only match bit for bit when they were
// cut into the same blocks. Changing either also moves the note times there, which are given as
// block numbers.
constexpr double rate = 48000.0;
constexpr int blockSize = 256;

// The valid profile the tests start from. Its values come back as literals further down (442, 0.6,
// 0.7, 1.2), and it must stay within the accepted ranges because setToneProfile refuses anything
// else. The attack type and the anchors are left unset, which keeps it a first-version profile.
ToneProfile fittedProfile()
{
    ToneProfile profile;
    profile.name = "Boxwood, low joint";
    for (size_t i = 0; i < profile.envelopeOffsetDb.size(); ++i)
    {
        // Runs from -4 dB at index 0 to about 3.77 dB at index 21. Steps of 0.37 have no exact
        // binary form, so a save that rounded its decimals too far would fail the equality checks.
        profile.envelopeOffsetDb[i] = 0.37f * (float) i - 4.0f;
        // Indices 0, 3, 6 and so on get 1.5, the rest -0.25. The uneven pattern makes a shifted or
        // swapped list show up as a difference.
        profile.dynamicsSlopeOffsetDb[i] = i % 3 == 0 ? 1.5f : -0.25f;
    }
    profile.lowHarmonicOffsetDb = {3.0f, -2.5f, 1.125f, 0.0f, -6.0f, 2.0f};
    for (size_t i = 0; i < profile.noiseOffsetDb.size(); ++i)
        profile.noiseOffsetDb[i] = -8.0f + (float) i;
    profile.fitted.a4Hz = 442.0f;
    profile.fitted.modWheelScale = 0.7f;
    profile.fitted.vibratoAmount = 0.6f;
    profile.fitted.vibratoSpeed = 1.2f;
    return profile;
}

// Two seconds of a short phrase, every sample of both channels.
std::vector<float> play (TolvoProcessor& processor)
{
    // The processor is told the rate and block size before it is prepared, and prepared before the
    // first block. Callers pass a processor that has not rendered yet, since sound left over from
    // an earlier run would change the bits.
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);
    juce::AudioBuffer<float> audio (2, blockSize);
    juce::MidiBuffer midi;
    std::vector<float> out;
    // 96000 samples in blocks of 256 make 375 whole blocks, so the result holds 375 * 256 * 2 =
    // 192000 floats.
    for (int block = 0; block < (int) (2.0 * rate) / blockSize; ++block)
    {
        // The same buffer serves every block; without clearing it the first note-on would be sent
        // again each time.
        midi.clear();
        if (block == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100), 0);
        // Block 150 starts at sample 38400, or 0.8 s, and the offset of 17 puts the note inside
        // the block rather than on its edge. The first note is held until block 300, at 1.6 s, so
        // the two overlap; the second is never released.
        if (block == 150)
            midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 90), 17);
        if (block == 300)
            midi.addEvent (juce::MidiMessage::noteOff (1, 62), 0);
        audio.clear();
        processor.processBlock (audio, midi);
        // Each block adds its 256 left samples and then its 256 right ones. The order is no
        // playable layout, but it is the same for every render, which is all that sameBits and
        // rmsDb need.
        for (int ch = 0; ch < 2; ++ch)
            out.insert (out.end(), audio.getReadPointer (ch), audio.getReadPointer (ch) + blockSize);
    }
    return out;
}

bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    // The sizes are compared first so that memcmp never reads past the shorter vector. Comparing
    // bytes is stricter than comparing floats: 0.0 and -0.0 count as different, and a NaN matches
    // a NaN with the same bits.
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}

juce::MemoryBlock stateOf (TolvoProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// The blob layout written out by hand: magic "VC2!", the text's length, the text and a zero byte.
juce::MemoryBlock makeBlob (const juce::String& xmlText)
{
    const auto utf8 = xmlText.toStdString();
    juce::MemoryBlock block;
    // Sent out lowest byte first, 0x21324356 becomes 56 43 32 21, which reads "VC2!". The length
    // counts UTF-8 bytes, not characters, and leaves out the closing zero byte.
    const std::uint32_t magic = 0x21324356, length = (std::uint32_t) utf8.size();
    for (const auto word : {magic, length})
        for (int shift = 0; shift < 32; shift += 8)
        {
            // Shifting the bytes out one at a time gives the same blob whatever the byte order of
            // the machine running the test.
            const auto byte = (char) ((word >> shift) & 0xff);
            block.append (&byte, 1);
        }
    block.append (utf8.data(), utf8.size());
    const char zero = 0;
    block.append (&zero, 1);
    return block;
}

// Joins the words with single blanks, so numbers (3) is "1.5 1.5 1.5". Tests add an odd word to a
// shorter list, as in numbers (16) + " nan", to keep the count at 17 and leave the value as the
// only fault.
juce::String numbers (int count, const juce::String& each = "1.5")
{
    juce::StringArray words;
    for (int i = 0; i < count; ++i)
        words.add (each);
    return words.joinIntoString (" ");
}

// A PROFILE element with the given lists (the right counts unless told otherwise) and extra attributes.
juce::String profileText (const juce::String& extra = {}, int envelopeCount = 22, const juce::String& noise = numbers (17),
                          const juce::String& inside = {})
{
    // `extra` lands inside the opening tag as attributes, while `inside` lands between the tags as
    // child elements or text. Nothing is escaped, so callers must pass text that is already valid
    // XML.
    return "<PROFILE version=\"1\" name=\"mine\" envelope=\"" + numbers (envelopeCount) + "\" dynamicsSlope=\"" +
           numbers (22) + "\" lowHarmonics=\"" + numbers (6) + "\" noise=\"" + noise + "\" " + extra + ">" + inside +
           "</PROFILE>";
}

// An ANCHOR of a tone that follows the register, every list the right length unless `extra` says
// otherwise (an attribute given there replaces the default one).
juce::String anchorText (const juce::String& note, const juce::String& extra = {}, const juce::String& inside = {})
{
    juce::String text = "<ANCHOR note=\"" + note + "\"";
    const std::pair<const char*, juce::String> defaults[] = {
        {"envelope", numbers (22)}, {"dynamicsSlope", numbers (22)}, {"lowHarmonics", numbers (6)},
        {"noise", numbers (17)},    {"oddEven", numbers (24, "-2")},  {"rollOff", "18"},
        {"levelWander", "0.5"},
    };
    // An attribute may appear only once in an XML element, so a default is left out when `extra`
    // names it. Writing both would make the document fail as bad XML before the value under test
    // was looked at.
    for (const auto& [name, value] : defaults)
        if (!extra.contains (juce::String (name) + "="))
            text << " " << name << "=\"" << value << "\"";
    return text + " " + extra + ">" + inside + "</ANCHOR>";
}

// A PROFILE of the second version around the given anchors.
juce::String registerProfileText (const juce::String& anchors, const juce::String& extra = "attackTimeScale=\"0.8\" onsetBrightness=\"1.2\"")
{
    // The version is changed by replacing text in the finished document, which works because the
    // anchors carry no version attribute of their own. `extra` holds the two scales, so a test
    // that passes its own must name both, or leave one out on purpose.
    return profileText (extra, 22, numbers (17), anchors).replace ("version=\"1\"", "version=\"2\"");
}

juce::String deeplyNested (int depth)
{
    // Every tag is closed, so the text is well formed and a refusal has to come from its
    // structure. A depth of 2 gives <X><X></X></X>.
    return juce::String::repeatedString ("<X>", depth) + juce::String::repeatedString ("</X>", depth);
}

juce::String stateText (const juce::String& children)
{
    // The level parameter stands next to the profile so that a refused state has an ordinary
    // setting to hold back as well.
    return R"(<?xml version="1.0" encoding="UTF-8"?><Tolvo><PARAM id="level" value="-12.0"/>)" + children +
           "</Tolvo>";
}

std::map<juce::String, float> parameterValues (TolvoProcessor& p)
{
    std::map<juce::String, float> values;
    // Only float parameters are collected, others being skipped by the cast. get() gives the value
    // in the parameter's own units, not the host's 0 to 1, so the tests can compare with figures
    // such as -9.5.
    for (auto* parameter : p.getParameters())
        if (auto* f = dynamic_cast<juce::AudioParameterFloat*> (parameter))
            values[f->getParameterID()] = f->get();
    return values;
}
} // namespace

TEST (ToneProfileState, AProfileSavedAndReloadedThroughTheStateOrAFilePlaysTheSameBits)
{
    TolvoProcessor original;
    ASSERT_TRUE (original.setToneProfile (fittedProfile()));
    EXPECT_FLOAT_EQ (original.parameters.getRawParameterValue ("a4")->load(), 442.0f); // the fit's tuning
    EXPECT_FLOAT_EQ (original.vibratoAmount.load(), 0.6f);
    // The state is taken before play() runs, so it holds the profile as it was set and nothing
    // that rendering might have touched.
    const auto blob = stateOf (original);
    const auto expected = play (original);

    // The control for the comparisons below: if the profile had no effect on the sound, they would
    // all pass without proving anything.
    TolvoProcessor fitted;
    EXPECT_FALSE (sameBits (play (fitted), expected)) << "the profile is heard";

    TolvoProcessor restored;
    restored.setStateInformation (blob.getData(), (int) blob.getSize());
    ASSERT_TRUE (restored.toneProfile().has_value());
    EXPECT_EQ (*restored.toneProfile(), fittedProfile());
    EXPECT_TRUE (sameBits (play (restored), expected));

    const auto file = uniqueTemporaryPath ("profile", ToneProfileFile::extension);
    juce::String reason;
    ASSERT_TRUE (ToneProfileFile::write (file, fittedProfile(), &reason)) << reason;
    // Reads into memory before the file is deleted, and the deletion comes before the assertion so
    // that a failed read leaves no file behind.
    const auto read = ToneProfileFile::read (file, &reason);
    file.deleteFile();
    ASSERT_TRUE (read.has_value()) << reason;
    EXPECT_EQ (*read, fittedProfile());
    TolvoProcessor imported;
    ASSERT_TRUE (imported.setToneProfile (*read));
    EXPECT_TRUE (sameBits (play (imported), expected));
}

float rmsDb (const std::vector<float>& samples)
{
    // Ten times the log of the mean square equals twenty times the log of the RMS: a steady 0.5
    // has a mean square of 0.25 and gives about -6 dB. Pure silence gives minus infinity and an
    // empty vector NaN, so the callers pass rendered phrases.
    double sum = 0.0;
    for (const float x : samples)
        sum += (double) x * x;
    return (float) (10.0 * std::log10 (sum / (double) samples.size()));
}

// The settings a fit found play as the fit renders them: the same bits as a processor set by hand the way
// the fit sets one up (the tone alone, then A4, a straight wind set-up with the breath ceiling, vibrato
// and attack); the rest of a player's wind set-up stays. A lower ceiling shortens the wheel's travel, so
// the same wheel blows less and plays quieter.
TEST (ToneProfileState, FittedSettingsPlayAsTheFitSetsThem)
{
    auto profile = fittedProfile();
    profile.fitted.attackType = toInt (AttackType::shortAttack);
    TolvoProcessor fitted;
    ASSERT_TRUE (fitted.setToneProfile (profile));
    EXPECT_FLOAT_EQ (fitted.windSettings().response.ceiling, 0.7f);

    // With the fitted settings emptied, the profile brings its tone alone. Every setting that
    // follows is then made by hand, and one missing from this list would show up as differing
    // bits.
    auto toneOnly = profile;
    toneOnly.fitted = {};
    TolvoProcessor byHand;
    ASSERT_TRUE (byHand.setToneProfile (toneOnly));
    auto* a4 = byHand.parameters.getParameter ("a4");
    // The host-facing setter takes a value from 0 to 1, so 442 Hz is converted through the
    // parameter's own range first.
    a4->setValueNotifyingHost (a4->convertTo0to1 (442.0f));
    WindSettings wind;
    wind.response.ceiling = 0.7f;
    byHand.setWindSettings (wind);
    byHand.vibratoAmount = 0.6f;
    byHand.vibratoSpeed = 1.2f;
    byHand.articulationType = toInt (AttackType::shortAttack);
    const auto played = play (fitted);
    EXPECT_TRUE (sameBits (played, play (byHand)));

    // The same profile without its wheel scale. The breath ceiling then stays at 1.0, and the
    // ceiling is the one thing that differs between the two renders compared below.
    auto fullTravel = profile;
    fullTravel.fitted.modWheelScale.reset();
    TolvoProcessor untouched;
    ASSERT_TRUE (untouched.setToneProfile (fullTravel));
    EXPECT_FLOAT_EQ (untouched.windSettings().response.ceiling, 1.0f);
    // At the wheel's resting 0.45 a ceiling of 0.7 blows 0.315: 0.135 less breath, about 2.7 dB at the
    // voice's 20 dB per unit of breath.
    const float quieter = rmsDb (play (untouched)) - rmsDb (played);
    // The bounds lie well to either side of the estimated 2.7 dB, because the level is measured
    // over the whole phrase, attacks included, and not over a steady tone.
    EXPECT_GT (quieter, 1.5f);
    EXPECT_LT (quieter, 4.5f);

    // A wind controller's window is the player's own: the fit moves its ceiling alone.
    TolvoProcessor controller;
    // The player's settings go in before the profile; the other way round they would overwrite the
    // ceiling the fit brings.
    controller.setWindSettings (windSetups[3].settings);
    ASSERT_TRUE (controller.setToneProfile (profile));
    // Starting from a full copy and changing one field makes the equality below cover the rest of
    // the wind settings too.
    auto expected = windSetups[3].settings;
    expected.response.ceiling = 0.7f;
    EXPECT_EQ (controller.windSettings(), expected);
}

TEST (ToneProfileState, ClearingTheProfileOrLoadingAStateWithoutOneGivesTheFittedToneBack)
{
    TolvoProcessor fitted;
    const auto expected = play (fitted);

    // Clearing takes the tone back; settings a fit brought stay as the player now has them.
    auto toneOnly = fittedProfile();
    // Clearing does not undo fitted settings. Had the A4 of 442 Hz been applied here, it would
    // remain after the profile was gone and the render could not match the untouched processor.
    toneOnly.fitted = {};
    TolvoProcessor cleared;
    ASSERT_TRUE (cleared.setToneProfile (toneOnly));
    ASSERT_TRUE (cleared.setToneProfile (std::nullopt));
    EXPECT_FALSE (cleared.toneProfile().has_value());
    EXPECT_TRUE (sameBits (play (cleared), expected));

    // A state from before profiles, and the committed fixture, load as they always did: no profile.
    TolvoProcessor restored;
    // The processor holds a profile before the load, so finding none afterwards shows that the
    // load removed it.
    ASSERT_TRUE (restored.setToneProfile (fittedProfile()));
    const auto fresh = stateOf (fitted);
    EXPECT_FALSE (fresh.toString().contains (ToneProfileXml::tag)) << "no profile, no PROFILE child";
    restored.setStateInformation (fresh.getData(), (int) fresh.getSize());
    EXPECT_FALSE (restored.toneProfile().has_value());

    juce::MemoryBlock fixture;
    ASSERT_TRUE (juce::File (TOLVO_STATE_FIXTURE).loadFileAsData (fixture));
    TolvoProcessor old;
    ASSERT_TRUE (old.setToneProfile (fittedProfile()));
    old.setStateInformation (fixture.getData(), (int) fixture.getSize());
    EXPECT_FALSE (old.toneProfile().has_value());
    // Shows that the fixture's parameters really were applied.
    EXPECT_FLOAT_EQ (parameterValues (old).at ("level"), -9.5f);
}

TEST (ToneProfileState, HostileProfilesInAStateAreRefusedWholeAndChangeNothing)
{
    // Each "n" is one byte in UTF-8, so the name is exactly one byte over the limit.
    const juce::String longName (juce::String::repeatedString ("n", (int) ToneProfile::maxNameBytes + 1));
    // Each entry bends one rule and keeps the rest right where it can. "two blanks" still has 8 +
    // 9 = 17 numbers, and the seven anchors are sorted and five notes apart, so only their number
    // is wrong. 1e30 is a finite float, so a check for NaN and infinity alone would let it
    // through.
    const std::vector<std::pair<const char*, juce::String>> cases{
        {"too few numbers", profileText ({}, 21)},
        {"too many numbers", profileText ({}, 23)},
        {"NaN", profileText ({}, 22, numbers (16) + " nan")},
        {"1e30", profileText ({}, 22, numbers (16) + " 1e30")},
        {"-1e30", profileText ({}, 22, "-1e30 " + numbers (16))},
        {"beyond 40 dB", profileText ({}, 22, numbers (16, "40.5") + " 0")},
        {"not a number", profileText ({}, 22, numbers (16) + " loud")},
        {"two blanks", profileText ({}, 22, numbers (8) + "  " + numbers (9))},
        {"a missing list", "<PROFILE version=\"1\" name=\"x\" envelope=\"" + numbers (22) + "\"/>"},
        {"another version", profileText().replace ("version=\"1\"", "version=\"3\"")},
        {"a nested element", profileText ({}, 22, numbers (17), "<PROFILE/>")},
        {"two profiles", profileText() + profileText()},
        {"a long name", profileText().replace ("name=\"mine\"", "name=\"" + longName + "\"")},
        {"a4 out of range", profileText ("a4=\"500\"")},
        {"a fractional attack", profileText ("attack=\"1.5\"")},
        {"an endless list", profileText ({}, 22, numbers (100000))},
        {"an anchor in a first version", profileText ({}, 22, numbers (17), anchorText ("60"))},
        {"seven anchors", registerProfileText (anchorText ("40") + anchorText ("45") + anchorText ("50") + anchorText ("55") +
                                               anchorText ("60") + anchorText ("65") + anchorText ("70"))},
        {"23 balances", registerProfileText (anchorText ("60", "oddEven=\"" + numbers (23) + "\""))},
        {"5 low harmonics", registerProfileText (anchorText ("60", "lowHarmonics=\"" + numbers (5) + "\""))},
        {"unsorted anchors", registerProfileText (anchorText ("62") + anchorText ("50"))},
        {"one note twice", registerProfileText (anchorText ("50") + anchorText ("50"))},
        {"anchors too close", registerProfileText (anchorText ("50") + anchorText ("50.5"))},
        {"a NaN note", registerProfileText (anchorText ("nan"))},
        {"a note of 1e30", registerProfileText (anchorText ("1e30"))},
        {"a note beyond MIDI", registerProfileText (anchorText ("130"))},
        {"a NaN balance", registerProfileText (anchorText ("60", "oddEven=\"" + numbers (23) + " nan\""))},
        {"a balance of 1e30", registerProfileText (anchorText ("60", "oddEven=\"1e30 " + numbers (23) + "\""))},
        {"a roll-off of 1e30", registerProfileText (anchorText ("60", "rollOff=\"1e30\""))},
        {"a rising roll-off", registerProfileText (anchorText ("60", "rollOff=\"-5\""))},
        {"a wander of -1e30", registerProfileText (anchorText ("60", "levelWander=\"-1e30\""))},
        {"a missing roll-off", registerProfileText (anchorText ("60").replace ("rollOff=\"18\"", ""))},
        {"no attack scale", registerProfileText (anchorText ("60"), "onsetBrightness=\"1\"")},
        {"an attack scale of 0", registerProfileText (anchorText ("60"), "attackTimeScale=\"0\" onsetBrightness=\"1\"")},
        {"a NaN onset", registerProfileText (anchorText ("60"), "attackTimeScale=\"1\" onsetBrightness=\"nan\"")},
        {"a stray element", registerProfileText (anchorText ("60") + "<NOISE/>")},
        {"an anchor in an anchor", registerProfileText (anchorText ("60", {}, anchorText ("62")))},
        {"deep nesting", registerProfileText (anchorText ("60", {}, deeplyNested (40)))},
    };

    for (const auto& [name, children] : cases)
    {
        SCOPED_TRACE (name);
        TolvoProcessor processor;
        // Each case gets a new processor that already holds a good profile, so there is something
        // to lose and no case can hide the result of the one before.
        ASSERT_TRUE (processor.setToneProfile (fittedProfile()));
        // Taken after the profile is set, because its fitted A4 moves a parameter.
        const auto before = parameterValues (processor);
        const auto blob = makeBlob (stateText (children));

        juce::String reason;
        // readState is asked first because it reports the reason. setStateInformation returns
        // nothing, so there a refusal can only be seen by comparing the processor before and
        // after.
        EXPECT_FALSE (TolvoProcessor::readState (blob.getData(), (int) blob.getSize(), &reason).has_value());
        EXPECT_FALSE (reason.isEmpty());
        EXPECT_FALSE (reason.containsChar ('\n'));

        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (parameterValues (processor), before);
        ASSERT_TRUE (processor.toneProfile().has_value());
        EXPECT_EQ (*processor.toneProfile(), fittedProfile());
    }

    // Set directly, a profile is checked as strictly as one read from a state.
    TolvoProcessor processor;
    auto fast = fittedProfile();
    fast.fitted.vibratoAmount = 5.0f;
    juce::String reason;
    EXPECT_FALSE (processor.setToneProfile (fast, &reason));
    EXPECT_TRUE (reason.contains ("vibratoAmount")) << reason;
    auto loud = fittedProfile();
    loud.lowHarmonicOffsetDb[0] = 1e30f;
    EXPECT_FALSE (processor.setToneProfile (loud));
    EXPECT_FALSE (processor.toneProfile().has_value());
    // The second refused profile asked for a valid vibrato amount of 0.6 and was wrong only in its
    // tone. Still finding 1.0 here means that the good parts of a bad profile are not applied
    // either.
    EXPECT_FLOAT_EQ (processor.vibratoAmount.load(), 1.0f) << "nothing of a refused profile applied";

    // The same document with a good profile is taken, fitted settings and all.
    const auto good = makeBlob (stateText (profileText ("a4=\"441\" modWheelScale=\"1.5\" attack=\"2\"")));
    const auto state = TolvoProcessor::readState (good.getData(), (int) good.getSize());
    ASSERT_TRUE (state.has_value());
    ASSERT_TRUE (state->toneProfile.has_value());
    // The fitted settings are optional, and an empty optional equals no number, so these
    // comparisons also check that each one is present.
    EXPECT_EQ (state->toneProfile->fitted.a4Hz, 441.0f);
    EXPECT_EQ (state->toneProfile->fitted.modWheelScale, 1.5f);
    EXPECT_EQ (state->toneProfile->fitted.attackType, 2);
    EXPECT_FALSE (state->tree.getChildWithName (ToneProfileXml::tag).isValid()) << "kept out of the parameters";

    // A tone that follows the register is read with its anchors, as written.
    const auto second = makeBlob (stateText (registerProfileText (anchorText ("48.5") + anchorText ("72", "rollOff=\"31\""))));
    const auto read = TolvoProcessor::readState (second.getData(), (int) second.getSize());
    ASSERT_TRUE (read.has_value());
    ASSERT_TRUE (read->toneProfile.has_value());
    const auto& anchors = read->toneProfile->anchors;
    ASSERT_EQ (anchors.size(), 2u);
    EXPECT_EQ (anchors[0].note, 48.5f);
    // The last of the 24 balances, filled with -2 by anchorText, so reaching it shows that the
    // list was read to its end. The second anchor's roll-off of 31 replaces the default 18.
    EXPECT_EQ (anchors[0].oddEvenDb[23], -2.0f);
    EXPECT_EQ (anchors[0].levelWanderDb, 0.5f);
    EXPECT_EQ (anchors[1].topRollOffDbPerOctave, 31.0f);
    EXPECT_EQ (read->toneProfile->attackTimeScale, 0.8f);
    EXPECT_EQ (read->toneProfile->onsetBrightnessScale, 1.2f);
}

TEST (ToneProfileState, TheFirstVersionIsStillWrittenForAToneThatDoesNotFollowTheRegister)
{
    // Readers of the first version keep reading every profile that needs nothing more.
    EXPECT_EQ (ToneProfileXml::write (fittedProfile())->getStringAttribute ("version"), "1");
    // A profile without anchors is held entirely in the attributes of its element.
    EXPECT_EQ (ToneProfileXml::write (fittedProfile())->getNumChildElements(), 0);

    auto following = fittedProfile();
    // The anchors must rise in note, as 45 and 79.25 do, or the reader would refuse them. Fields
    // not set here keep their defaults and have to survive the round trip as well.
    following.anchors.resize (2);
    following.anchors[0].note = 45.0f;
    following.anchors[0].oddEvenDb[7] = 12.7f;
    following.anchors[1].note = 79.25f;
    following.anchors[1].topRollOffDbPerOctave = 27.5f;
    following.anchors[1].levelWanderDb = 0.3f;
    following.onsetBrightnessScale = 0.6f;
    const auto element = ToneProfileXml::write (following);
    EXPECT_EQ (element->getStringAttribute ("version"), "2");
    juce::String reason;
    const auto back = ToneProfileXml::read (*element, &reason);
    ASSERT_TRUE (back.has_value()) << reason;
    // Values such as 12.7 and 0.3 have no exact binary form, so this equality holds only if the
    // written text has enough digits to give back the same float.
    EXPECT_EQ (*back, following);
}

TEST (ToneProfileFile, HostileFilesAreRefusedWithAReason)
{
    const auto folder = uniqueTemporaryPath ("profiles");
    ASSERT_TRUE (folder.createDirectory());
    // Writes the text into the test's folder and hands back the file. Each call with a new name
    // adds one file, which the count at the end of the test relies on.
    const auto fileWith = [&folder] (const char* name, const juce::String& text)
    {
        const auto file = folder.getChildFile (name);
        file.replaceWithText (text);
        return file;
    };

    const std::vector<std::pair<juce::File, const char*>> cases{
        {fileWith ("state.tolvoprofile", stateText (profileText())), "a whole state"},
        {fileWith ("counts.tolvoprofile", profileText ({}, 5)), "a wrong count"},
        {fileWith ("nan.tolvoprofile", profileText ({}, 22, numbers (16) + " NaN")), "NaN"},
        {fileWith ("text.tolvoprofile", profileText ({}, 22, numbers (17), "loud")), "text inside"},
        {fileWith ("huge.tolvoprofile", profileText ({}, 22, numbers (17), juce::String::repeatedString ("<!-- -->", 20000))),
         "a huge file"},
        {fileWith ("empty.tolvoprofile", {}), "an empty file"},
        {fileWith ("unsorted.tolvoprofile", registerProfileText (anchorText ("70") + anchorText ("60"))), "unsorted anchors"},
        {fileWith ("nested.tolvoprofile", registerProfileText (anchorText ("60", {}, deeplyNested (3)))), "nesting"},
        {fileWith ("rolloff.tolvoprofile", registerProfileText (anchorText ("60", "rollOff=\"inf\""))), "an endless roll-off"},
        {folder.getChildFile ("missing.tolvoprofile"), "no file"},
        {folder, "a folder"},
    };
    for (const auto& [file, name] : cases)
    {
        SCOPED_TRACE (name);
        // Declared inside the loop so that a reason left by one case cannot pass for the next
        // one's.
        juce::String reason;
        EXPECT_FALSE (ToneProfileFile::read (file, &reason).has_value());
        EXPECT_FALSE (reason.isEmpty());
        EXPECT_FALSE (reason.containsChar ('\n'));
    }

    // A profile that cannot be valid is never written, and the file already there stays.
    const auto kept = fileWith ("kept.tolvoprofile", "old");
    auto broken = fittedProfile();
    // A single NaN in an otherwise valid profile is enough for the write to be refused.
    broken.noiseOffsetDb[3] = NAN;
    juce::String reason;
    EXPECT_FALSE (ToneProfileFile::write (kept, broken, &reason));
    EXPECT_EQ (kept.loadFileAsString(), "old");
    // Nine files come from the cases and the tenth is "kept.tolvoprofile"; the missing file and
    // the folder itself add none. A new case that writes a file must raise this number.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 10) << "no temporary file left behind";
    // The checks since the folder was created are all EXPECTs, which carry on after a failure, so
    // the folder is removed even when a case fails.
    folder.deleteRecursively();
}
