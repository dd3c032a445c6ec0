#include "processor/TolvoProcessor.h"

#include "processor/ArticulationPresets.h"
#include "processor/BreathCurve.h"
#include "processor/MidiBytes.h"
#include "processor/ParameterTable.h"
#include "processor/InstrumentLibrary.h"
#include "processor/ToneProfileXml.h"
#include "processor/TuningSysex.h"
#include "io/ScalaFileReader.h"
#include "io/StateBlobReader.h"
#include "io/XmlGate.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

namespace
{
// Level changes glide over this time, so a moved slider or automation step never clicks.
constexpr double gainRampSeconds = 0.03;
// The level sliders' floor: at or below it a path is muted outright, not merely quiet.
constexpr float silentLevelDb = -48.0f;

// With silence going in, the room's 3.5 s tail has fallen by far more than the whole float range
// (and been flushed to exact zeros) well within this time.
constexpr double reverbDecaySeconds = 90.0;

// The state tree's type, the root element of every state blob.
const juce::Identifier stateType ("Tolvo");
constexpr const char* spectrumVisibleProperty = "spectrumVisible";
// The chosen instrument's name, on the state's root beside the parameters.
constexpr const char* instrumentProperty = "instrument";

// The rate both signal objects are ready for before any prepareToPlay.
constexpr double initialSampleRate = 48000.0;

// The room until the first block reads the "room" parameter and sets it again.
constexpr float roomBeforeFirstBlock = 0.5f;

// What hosts are told rings on after the last note: the room's 3.5 s fall by 60 dB, with a margin, so a
// bounce does not cut the tail.
constexpr double reportedTailSeconds = 4.0;

// Every parameter's range is continuous and, unless its row asks otherwise, linear.
constexpr float continuousInterval = 0.0f;
constexpr float linearSkew = 1.0f;
// A skewed range puts the default at this fraction of the knob's travel.
constexpr float defaultTravelPosition = 0.5f;
// The plug-in version the parameters came with: the four were there from the first, the playing
// controls came with the second.
constexpr int parameterVersion = 1;
constexpr int playingParameterVersion = 2;

// The four parameters by their places in the parameter table.
constexpr size_t levelKnob = 0, roomKnob = 1, a4Knob = 2, refLevelKnob = 3;
static_assert (std::string_view (parameterTable[levelKnob].id) == "level" &&
               std::string_view (parameterTable[roomKnob].id) == "room" &&
               std::string_view (parameterTable[a4Knob].id) == "a4" &&
               std::string_view (parameterTable[refLevelKnob].id) == "refLevel");

// How often the message thread shows the host what the atomics changed.
constexpr int playingControlsPublishHz = 10;

// The sliders' ranges are the parameters' ranges.
static_assert (playingParameterTable[(size_t) PlayingControl::vibratoAmount].min == SessionState::vibratoAmountRange.min &&
               playingParameterTable[(size_t) PlayingControl::vibratoAmount].max == SessionState::vibratoAmountRange.max &&
               playingParameterTable[(size_t) PlayingControl::vibratoSpeed].min == SessionState::vibratoSpeedRange.min &&
               playingParameterTable[(size_t) PlayingControl::vibratoSpeed].max == SessionState::vibratoSpeedRange.max &&
               playingParameterTable[(size_t) PlayingControl::trillSpeed].min == SessionState::trillSpeedRange.min &&
               playingParameterTable[(size_t) PlayingControl::trillSpeed].max == SessionState::trillSpeedRange.max);

// The option of a choice the articulation has selected, or -1 when none is.
int selectedOption (const PlayingParameterSpec& row, const ArticulationChoice& choice)
{
    for (size_t option = 0; option < row.choiceNotes.size(); ++option)
        if (const auto* keyswitch = findKeyswitch (row.choiceNotes[option]);
            keyswitch != nullptr && isKeyswitchSelected (choice, *keyswitch))
            return (int) option;
    return -1;
}

// A playing parameter's value for the session's sliders and articulation.
float playingValueOf (PlayingControl control, const SessionState& session)
{
    const auto& row = playingParameterTable[(size_t) control];
    switch (control)
    {
        case PlayingControl::vibratoAmount:
            return session.vibratoAmount;
        case PlayingControl::vibratoSpeed:
            return session.vibratoSpeed;
        case PlayingControl::trillSpeed:
            return session.trillSpeed;
        case PlayingControl::attack:
        case PlayingControl::vibrato:
        case PlayingControl::trill:
            break;
    }
    const int option = selectedOption (row, session.articulation);
    return option >= 0 ? (float) option : row.defaultValue;
}

// Sets the playing parameters' values in a state tree (the PARAM children the parameters read).
void writePlayingParameters (juce::ValueTree& state, const SessionState& session)
{
    for (size_t i = 0; i < playingParameterTable.size(); ++i)
    {
        const auto* id = playingParameterTable[i].id;
        auto child = state.getChildWithProperty ("id", id);
        if (!child.isValid())
        {
            child = juce::ValueTree ("PARAM");
            child.setProperty ("id", id, nullptr);
            state.appendChild (child, nullptr);
        }
        child.setProperty ("value", playingValueOf ((PlayingControl) i, session), nullptr);
    }
}

// The recording plays into a stereo buffer, whatever the file's own channels.
constexpr int referenceChannels = 2;

// Trill times are divided by the trill speed: a floor keeps a speed of 0 from stretching them without end.
constexpr float slowestTrillSpeed = 0.1f;

// Automatic vibrato runs at half depth with the wheel at rest and grows to full depth with it.
constexpr float vibratoAtRestWheel = 0.5f;
constexpr float vibratoPerWheel = 0.5f;

// The room adds about 5.31 times the dry voice's power at the middle setting (wet gain 1, "room" 0.5),
// and its power grows with the square of the wet gain, 2 * room. The dry voice is scaled so that dry
// plus room always carry the middle setting's 1 + 5.31 = 6.31: unity there, +8 dB with no room at all.
constexpr float roomPowerAtMiddle = 5.31f;
constexpr float totalPowerAtMiddle = 6.31f;
static_assert (totalPowerAtMiddle == 1.0f + roomPowerAtMiddle);

// A seven-bit data byte (controller value, velocity, pressure) as 0..1.
float unitFromDataByte (int value)
{
    return (float) value / (float) midi::maxDataValue;
}

TolvoProcessor::EditorFactory editorFactory = nullptr;

float decibelsToGain (float dB)
{
    return dB > silentLevelDb ? std::pow (10.0f, dB / 20.0f) : 0.0f;
}

juce::String textFromValue (float value, int decimals, const char* suffix)
{
    return juce::String (value, decimals) + suffix;
}

float valueFromText (const juce::String& text)
{
    return text.retainCharacters ("0123456789.-").getFloatValue();
}

// The room at the given amount; its shape is fixed.
ReverbSettings roomSettings (float room)
{
    ReverbSettings settings;
    settings.mix = room;
    return settings;
}
} // namespace

struct TolvoProcessor::PlayingControlsTimer : juce::Timer
{
    explicit PlayingControlsTimer (TolvoProcessor& p) : processor (p) { startTimerHz (playingControlsPublishHz); }
    void timerCallback() override { processor.publishPlayingControls(); }
    TolvoProcessor& processor;
};

TolvoProcessor::TolvoProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, stateType, createParameterLayout())
{
    // Until a key sounds transposed, each key ends its own note.
    for (size_t note = 0; note < soundingNote.size(); ++note)
        soundingNote[note] = (std::uint8_t) note;

    for (size_t i = 0; i < parameterTable.size(); ++i)
    {
        knobValues[i] = parameters.getRawParameterValue (parameterTable[i].id);
        knobSeen[i] = knobValues[i]->load();
        for (auto* pending : {&learnedKnob[i], &knobEchoFrom[i], &knobEcho[i]})
            pending->store (std::numeric_limits<float>::quiet_NaN());
    }
    for (size_t i = 0; i < playingParameterTable.size(); ++i)
    {
        playingValues[i] = parameters.getRawParameterValue (playingParameterTable[i].id);
        playingSeen[i] = playingValues[i]->load();
        playingPublished[i] = playingSeen[i];
        playingEcho[i].store (std::numeric_limits<float>::quiet_NaN());
    }

    // Both DSP objects start out ready, so even a block before prepareToPlay is safe.
    voice.prepare (initialSampleRate);
    reverb.prepare (initialSampleRate);
    reverb.update (roomSettings (roomBeforeFirstBlock));
    reverbDecayedAfterSamples = (std::int64_t) std::ceil (reverbDecaySeconds * initialSampleRate);
    reverbSilentSamples = reverbDecayedAfterSamples;

    // A missing or unreadable default recording leaves the player empty, without a word.
    if (const auto file = defaultReferenceFile(); file.existsAsFile())
        loadReference (file);

    // Without a message loop (tools and tests) a timer would never fire; the state still carries the
    // atomics' values.
    if (auto* messages = juce::MessageManager::getInstanceWithoutCreating();
        messages != nullptr && messages->isThisTheMessageThread())
        playingControlsTimer = std::make_unique<PlayingControlsTimer> (*this);
    parameters.state.addListener (this);
    publishState();
}

TolvoProcessor::~TolvoProcessor()
{
    lifetime.reset();
    parameters.state.removeListener (this);
}

juce::File TolvoProcessor::defaultReferenceFile()
{
    return ReferencePlayer::defaultReferenceFile();
}

bool TolvoProcessor::loadReference (const juce::File& file, juce::String* reason)
{
    // A new recording ends a demo that was playing over the old one, and is listened to for its answer.
    const auto replaceDemo = [this, &file]
    {
        demo.cancelForNewRecording();
        demoAnswer.recordingChanged (file);
    };
    if (!referencePlayer.load (file, isNonRealtime(), reason, replaceDemo))
        return false;
    referenceNotice.clear();
    publishState();
    return true;
}

void TolvoProcessor::setEditorFactory (EditorFactory factory)
{
    editorFactory = factory;
}

juce::AudioProcessorValueTreeState::ParameterLayout TolvoProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& row : parameterTable)
    {
        juce::NormalisableRange<float> range (row.min, row.max, continuousInterval, linearSkew);
        if (row.putsDefaultAtMidTravel())
            range.skew = std::log (defaultTravelPosition) /
                         std::log ((row.defaultValue - row.min) / (row.max - row.min));

        const auto decimals = (int) row.decimals;
        const auto* suffix = row.suffix;
        const auto attributes =
            juce::AudioParameterFloatAttributes()
                .withStringFromValueFunction ([decimals, suffix] (float value, int)
                                              { return textFromValue (value, decimals, suffix); })
                .withValueFromStringFunction ([] (const juce::String& text) { return valueFromText (text); });

        layout.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID (row.id, parameterVersion), row.name, range, row.defaultValue, attributes));
    }

    for (const auto& row : playingParameterTable)
    {
        const juce::ParameterID id (row.id, playingParameterVersion);
        if (row.isChoice())
        {
            juce::StringArray options;
            for (const int note : row.choiceNotes)
                options.add (findKeyswitch (note)->name);
            layout.add (std::make_unique<juce::AudioParameterChoice> (id, row.name, options, (int) row.defaultValue));
            continue;
        }
        const auto decimals = (int) row.decimals;
        const auto attributes =
            juce::AudioParameterFloatAttributes()
                .withStringFromValueFunction ([decimals] (float value, int) { return textFromValue (value, decimals, ""); })
                .withValueFromStringFunction ([] (const juce::String& text) { return valueFromText (text); });
        layout.add (std::make_unique<juce::AudioParameterFloat> (
            id, row.name, juce::NormalisableRange<float> (row.min, row.max, continuousInterval, linearSkew),
            row.defaultValue, attributes));
    }

    return layout;
}

const juce::String TolvoProcessor::getName() const
{
    return "Tolvo";
}

void TolvoProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // A rate of 0 or one that is not a number would make every filter and phase step NaN: such a call
    // keeps the last good preparation.
    if (!std::isfinite (sampleRate) || sampleRate <= 0.0)
        return;

    const auto blockLength = (size_t) std::max (0, maximumExpectedSamplesPerBlock);

    currentSampleRate.store (sampleRate);
    voice.prepare (sampleRate);
    reverb.prepare (sampleRate);

    voiceBuffer.assign (blockLength, 0.0f);
    takeLeft.assign (blockLength, 0.0f);
    takeRight.assign (blockLength, 0.0f);
    wetLeft.assign (blockLength, 0.0f);
    wetRight.assign (blockLength, 0.0f);

    if (referenceBuffer.getNumChannels() != referenceChannels ||
        referenceBuffer.getNumSamples() != (int) blockLength)
        referenceBuffer.setSize (referenceChannels, (int) blockLength);

    masterGain.reset (sampleRate, gainRampSeconds);
    breathGate.reset (sampleRate, gainRampSeconds);
    referenceGain.reset (sampleRate, gainRampSeconds);

    referencePlayer.prepare ((int) blockLength, sampleRate);

    // prepare has just emptied the room's memory.
    reverbDecayedAfterSamples = (std::int64_t) std::ceil (reverbDecaySeconds * sampleRate);
    reverbSilentSamples = reverbDecayedAfterSamples;
}

void TolvoProcessor::releaseResources() {}

double TolvoProcessor::getTailLengthSeconds() const
{
    return reportedTailSeconds;
}

bool TolvoProcessor::acceptsMidi() const
{
    return true;
}

bool TolvoProcessor::producesMidi() const
{
    return false;
}

juce::AudioProcessorEditor* TolvoProcessor::createEditor()
{
    return editorFactory != nullptr ? editorFactory (*this) : nullptr;
}

bool TolvoProcessor::hasEditor() const
{
    return true;
}

namespace
{
// Without a message manager (a tool, a test) whoever calls is the one thread that handles the state.
bool onMessageThread()
{
    const auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    return messageManager == nullptr || messageManager->isThisTheMessageThread();
}
} // namespace

const std::vector<Instrument>& TolvoProcessor::programs() const
{
    return InstrumentLibrary::factory();
}

int TolvoProcessor::getNumPrograms()
{
    return (int) programs().size();
}

int TolvoProcessor::getCurrentProgram()
{
    if (const int pending = pendingProgram.load(); pending >= 0)
        return pending;
    // A host's thread reads the name of a state it set that waits for the message thread, or else the
    // one the message thread last published.
    juce::String chosen;
    if (const auto held = stateSnapshot.heldHostState())
    {
        if (const auto state = readState (held->getData(), (int) held->getSize()))
            chosen = state->tree.getProperty (instrumentProperty).toString();
    }
    else if (const auto published = stateSnapshot.latest(); published != nullptr && published->tree != nullptr)
        chosen = published->tree->getStringAttribute (instrumentProperty);
    const auto& all = programs();
    for (size_t i = 0; i < all.size(); ++i)
        if (chosen == juce::String::fromUTF8 (all[i].name.data(), (int) all[i].name.size()))
            return (int) i;
    return 0;
}

void TolvoProcessor::setCurrentProgram (int index)
{
    if (index < 0 || index >= getNumPrograms())
        return;
    if (!onMessageThread())
    {
        // A host's own thread (its audio thread, even) may change the program: the message thread
        // applies it, and reads it as chosen until then. One message is posted however many changes
        // come before it runs, so only the first change allocates.
        if (pendingProgram.exchange (index) < 0)
            juce::MessageManager::callAsync (
                [this, alive = std::weak_ptr<int> (lifetime)]
                {
                    if (alive.lock() != nullptr)
                        if (const int program = pendingProgram.exchange (-1); program >= 0)
                            chooseInstrument (programs()[(size_t) program]);
                });
        return;
    }
    pendingProgram.store (-1);
    chooseInstrument (programs()[(size_t) index]);
}

const juce::String TolvoProcessor::getProgramName (int index)
{
    // Hosts and validators expect every program to have a name; the LV2 preset takes it as its label.
    if (index < 0 || index >= getNumPrograms())
        return {};
    const auto& name = programs()[(size_t) index].name;
    return juce::String::fromUTF8 (name.data(), (int) name.size());
}

void TolvoProcessor::changeProgramName (int, const juce::String&) {}

void TolvoProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (!onMessageThread())
    {
        hostThreadState (destData);
        return;
    }
    applyHeldHostState();
    auto state = parameters.copyState();
    const auto session = currentSession();
    session.writeTo (state);
    writePlayingParameters (state, session);
    for (size_t i = 0; i < parameterTable.size(); ++i)
        if (const float learned = learnedKnob[i].load(); !std::isnan (learned))
            if (auto child = state.getChildWithProperty ("id", parameterTable[i].id); child.isValid())
                child.setProperty ("value", learned, nullptr);
    if (const auto xml = state.createXml())
    {
        if (profile.has_value())
            xml->addChildElement (ToneProfileXml::write (*profile).release());
        copyXmlToBinary (*xml, destData);
    }
}

namespace
{
std::optional<TolvoProcessor::CheckedState> refuse (juce::String* reason, const juce::String& why)
{
    if (reason != nullptr)
        *reason = why;
    return std::nullopt;
}
} // namespace

std::optional<TolvoProcessor::CheckedState> TolvoProcessor::readState (const void* data, int sizeInBytes,
                                                                       juce::String* reason)
{
    auto document = StateBlobReader::read (data, sizeInBytes, stateType.toString(), reason);
    if (!document.has_value())
        return std::nullopt;
    const auto& xml = *document->xml;

    // A breath source this version has no row for is refused the same way; no attribute is the wheel.
    CheckedState state;
    if (xml.hasAttribute (breathSourceProperty))
    {
        const auto word = xml.getStringAttribute (breathSourceProperty);
        const auto source = breathSourceFromWord (word.toRawUTF8());
        if (!source.has_value())
            return refuse (reason, "unknown breath source \"" + word.substring (0, 40) + "\"");
        state.breathSource = *source;
    }

    // The saved session (articulation, sliders, recording and loop) is checked here too, so a state
    // refused for a bad value is refused before anything changes.
    if (!SessionState::readFrom (xml, SessionState{}).has_value())
        return refuse (reason, "it holds a value this version does not read");

    // At most one tone profile, read whole; it lives beside the parameters, not in their tree.
    int profiles = 0;
    for (const auto* child : xml.getChildWithTagNameIterator (ToneProfileXml::tag))
    {
        if (++profiles > 1)
            return refuse (reason, "it holds more than one tone profile");
        juce::String why;
        state.toneProfile = ToneProfileXml::read (*child, &why);
        if (!state.toneProfile.has_value())
            return refuse (reason, "its tone profile is refused: " + why);
    }

    state.tree = document->tree;
    for (auto child = state.tree.getChildWithName (ToneProfileXml::tag); child.isValid();
         child = state.tree.getChildWithName (ToneProfileXml::tag))
        state.tree.removeChild (child, nullptr);
    if (state.tree.hasProperty (instrumentProperty))
    {
        const auto name = state.tree.getProperty (instrumentProperty).toString();
        if (!Instrument::isValidName (name.toStdString()))
            return refuse (reason, "its instrument name \"" + name.substring (0, 40) + "\" is not one an instrument can have");
    }
    if (state.tree.hasProperty (spectrumVisibleProperty))
    {
        const auto visible = XmlGate::readSwitch (state.tree.getProperty (spectrumVisibleProperty).toString());
        if (!visible.has_value())
            return refuse (reason, "spectrumVisible is neither 0 nor 1");
        state.tree.setProperty (spectrumVisibleProperty, *visible, nullptr);
    }
    return state;
}

bool TolvoProcessor::isState (const void* data, int sizeInBytes, juce::String* reason)
{
    return readState (data, sizeInBytes, reason).has_value();
}

void TolvoProcessor::withParametersNow (juce::ValueTree& tree) const
{
    for (auto child : tree)
        if (child.hasType ("PARAM"))
            if (const auto* value = parameters.getRawParameterValue (child.getProperty ("id").toString()))
                child.setProperty ("value", value->load(), nullptr);
}

void TolvoProcessor::hostThreadState (juce::MemoryBlock& destData) const
{
    // The parameters may have moved since (automation, or the host itself): they are read as they are.
    // A blob the host set that the message thread has not applied yet is the state until it has.
    if (const auto held = stateSnapshot.heldHostState())
    {
        if (auto state = readState (held->getData(), (int) held->getSize()))
        {
            withParametersNow (state->tree);
            // The playing session took the blob's values when it was set and may have moved since;
            // the recording and the tuning are still the blob's.
            if (const auto blobSession = SessionState::readFrom (*state->tree.createXml(), SessionState{}))
            {
                StateSnapshot::Published facts;
                facts.hasReference = blobSession->referencePath.isNotEmpty();
                facts.referencePath = blobSession->referencePath;
                facts.tuningScale = blobSession->tuningScale;
                facts.tuningKeyboardMap = blobSession->tuningKeyboardMap;
                auto session = sessionWith (facts);
                session.loopStartSeconds = blobSession->loopStartSeconds;
                session.loopEndSeconds = blobSession->loopEndSeconds;
                session.loopEnabled = blobSession->loopEnabled;
                session.writeTo (state->tree);
                writePlayingParameters (state->tree, session);
            }
            if (const auto xml = state->tree.createXml())
            {
                if (state->toneProfile.has_value())
                    xml->addChildElement (ToneProfileXml::write (*state->toneProfile).release());
                copyXmlToBinary (*xml, destData);
            }
        }
        return;
    }

    const auto published = stateSnapshot.latest();
    if (published == nullptr || published->tree == nullptr)
        return;
    // The snapshot is never changed: this thread builds its own tree from it.
    auto tree = juce::ValueTree::fromXml (*published->tree);
    withParametersNow (tree);
    const auto session = sessionWith (*published);
    session.writeTo (tree);
    writePlayingParameters (tree, session);
    if (const auto xml = tree.createXml())
    {
        if (published->profile != nullptr)
            xml->addChildElement (new juce::XmlElement (*published->profile));
        copyXmlToBinary (*xml, destData);
    }
}

void TolvoProcessor::publishState()
{
    // Copying the tree writes the parameters' latest values into it, which calls back here.
    if (publishing)
        return;
    const juce::ScopedValueSetter<bool> once (publishing, true);
    auto published = std::make_shared<StateSnapshot::Published>();
    published->tree = parameters.copyState().createXml();
    if (profile.has_value())
        published->profile = ToneProfileXml::write (*profile);
    published->hasReference = readerSource != nullptr;
    published->referencePath = referencePlayer.referenceFile.getFullPathName();
    published->tuningScale = tuningChoice.scaleText;
    published->tuningKeyboardMap = tuningChoice.keyboardMapText;
    stateSnapshot.publish (std::move (published));
}

void TolvoProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (!onMessageThread())
    {
        // Refused at once as on the message thread. The parameters and the playing session (all of
        // them atomics) are the host's to move from any thread, as its automation does, so they take
        // their values now; the rest (the tree's properties, the tuning, the recording, the profile)
        // is applied where it may change, on the message thread, and the host's call returns without
        // waiting for it.
        auto state = readState (data, sizeInBytes);
        if (!state.has_value())
            return;
        const auto published = stateSnapshot.latest();
        const auto session = SessionState::readFrom (*state->tree.createXml(),
                                                     published != nullptr ? sessionWith (*published) : SessionState{});
        if (!session.has_value())
            return;
        writePlayingParameters (state->tree, *session);
        for (const auto& child : state->tree)
            if (child.hasType ("PARAM"))
                if (auto* parameter = parameters.getParameter (child.getProperty ("id").toString()))
                    parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) child.getProperty ("value")));
        breathSource.store ((int) state->breathSource);
        if (demo.articulationToGiveBack().has_value())
            demo.replaceArticulationToGiveBack ({session->modWheel, session->articulation});
        applyPlayingSession (*session);
        stateSnapshot.holdHostState (data, (size_t) sizeInBytes);
        juce::MessageManager::callAsync (
            [this, alive = std::weak_ptr<int> (lifetime)]
            {
                if (alive.lock() != nullptr)
                    applyHeldHostState();
            });
        return;
    }
    applyHeldHostState(); // an earlier host's blob first, so this one has the last word
    applyState (data, sizeInBytes, false);
}

void TolvoProcessor::applyHeldHostState()
{
    if (const auto held = stateSnapshot.takeHostState())
        applyState (held->getData(), (int) held->getSize(), true);
}

void TolvoProcessor::applyState (const void* data, int sizeInBytes, bool setByHostThread)
{
    auto state = readState (data, sizeInBytes);
    if (!state.has_value())
        return;
    // The session's attributes, read over what is playing now: an old state without them changes none.
    const auto session = SessionState::readFrom (*state->tree.createXml(), currentSession());
    if (!session.has_value())
        return;

    if (setByHostThread)
    {
        // The host's thread gave the parameters and the playing session their values already, and
        // they may have moved since (a host sets its ports and automation after a state).
        withParametersNow (state->tree);
        parameters.replaceState (state->tree);
        applyMessageThreadSession (*session);
        useToneTables (std::move (state->toneProfile));
        publishState();
        return;
    }

    // The playing parameters take the session's values, so a state saved before they were parameters
    // restores them from its attributes, and the block that sees them move copies the same values.
    writePlayingParameters (state->tree, *session);
    parameters.replaceState (state->tree);
    breathSource.store ((int) state->breathSource);
    // A demo under way gives back the loaded articulation when it ends, not the one it saved.
    if (demo.articulationToGiveBack().has_value())
        demo.replaceArticulationToGiveBack ({session->modWheel, session->articulation});
    applySession (*session);
    useToneTables (std::move (state->toneProfile));
    publishState();
}

bool TolvoProcessor::setToneProfile (std::optional<ToneProfile> newProfile, juce::String* reason)
{
    if (newProfile.has_value())
    {
        // The fitted settings pass the same checks as the PROFILE element's reader.
        juce::String problem;
        if (!ToneProfileXml::read (*ToneProfileXml::write (*newProfile), &problem).has_value())
        {
            if (reason != nullptr)
                *reason = problem;
            return false;
        }

        const auto& fitted = newProfile->fitted;
        if (fitted.a4Hz.has_value())
            if (auto* a4 = parameters.getParameter ("a4"))
                a4->setValueNotifyingHost (a4->convertTo0to1 (*fitted.a4Hz));
        if (fitted.modWheelScale.has_value())
        {
            // The fit stretches the wheel's travel through the breath response's ceiling; the rest of
            // the player's controller set-up stays as it is.
            auto wind = windSettings();
            wind.response.ceiling = std::clamp (*fitted.modWheelScale, BreathResponse::ceilingRange.min,
                                                BreathResponse::ceilingRange.max);
            setWindSettings (wind);
        }
        if (fitted.vibratoAmount.has_value())
            vibratoAmount.store (*fitted.vibratoAmount);
        if (fitted.vibratoSpeed.has_value())
            vibratoSpeed.store (*fitted.vibratoSpeed);
        if (fitted.attackType.has_value())
            articulationType.store (*fitted.attackType);
    }
    useToneTables (std::move (newProfile));
    return true;
}

bool TolvoProcessor::chooseInstrument (const Instrument& instrument, juce::String* reason)
{
    if (const auto problem = instrument.problem())
    {
        if (reason != nullptr)
            *reason = juce::String (*problem);
        return false;
    }
    // What one instrument's fit set must not stay with the next: back to the defaults first, then the
    // tone brings what its own fit found.
    if (auto* a4 = parameters.getParameter ("a4"))
        if (const float wanted = a4->convertTo0to1 (instrument.a4Hz); a4->getValue() != wanted)
            a4->setValueNotifyingHost (wanted);
    auto wind = windSettings();
    wind.response.ceiling = BreathResponse::ceilingRange.defaultValue;
    setWindSettings (wind);
    vibratoAmount.store (SessionState{}.vibratoAmount);
    vibratoSpeed.store (SessionState{}.vibratoSpeed);
    if (!setToneProfile (instrument.playedProfile(), reason))
        return false;
    setChosenInstrument (juce::String::fromUTF8 (instrument.name.data(), (int) instrument.name.size()));
    return true;
}

std::optional<juce::String> TolvoProcessor::chosenInstrument() const
{
    if (!parameters.state.hasProperty (instrumentProperty))
        return std::nullopt;
    return parameters.state.getProperty (instrumentProperty).toString();
}

void TolvoProcessor::setChosenInstrument (const std::optional<juce::String>& name)
{
    if (name.has_value())
        parameters.state.setProperty (instrumentProperty, *name, nullptr);
    else
        parameters.state.removeProperty (instrumentProperty, nullptr);
}

bool TolvoProcessor::setTuning (const juce::String& scaleText, const juce::String& keyboardMapText,
                                juce::String* reason)
{
    auto choice = TuningChoice::read (scaleText, keyboardMapText, reason);
    if (!choice.has_value())
        return false;
    tuningChoice = std::move (*choice);
    tuningExchange.publish (tuningChoice.table);
    publishState();
    return true;
}

namespace
{
std::optional<juce::String> tuningFileText (const juce::File& file, juce::String* reason)
{
    std::string why;
    const auto text = ScalaFileReader::readTextFile (file, &why);
    if (!text.has_value())
    {
        if (reason != nullptr)
            *reason = juce::String (why);
        return std::nullopt;
    }
    return juce::String::fromUTF8 (text->data(), (int) text->size());
}
} // namespace

bool TolvoProcessor::loadScale (const juce::File& file, juce::String* reason)
{
    const auto text = tuningFileText (file, reason);
    return text.has_value() && setTuning (*text, tuningChoice.keyboardMapText, reason);
}

bool TolvoProcessor::loadKeyboardMap (const juce::File& file, juce::String* reason)
{
    const auto text = tuningFileText (file, reason);
    return text.has_value() && setTuning (tuningChoice.scaleText, *text, reason);
}

void TolvoProcessor::useToneTables (std::optional<ToneProfile> newProfile)
{
    profile = std::move (newProfile);
    toneTables.publish (profile.has_value() ? &*profile : nullptr);
    publishState();
}

bool TolvoProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    return output == juce::AudioChannelSet::stereo() || output == juce::AudioChannelSet::mono();
}

ArticulationChoice TolvoProcessor::currentArticulation() const
{
    return {articulationType.load(), autoVibrato.load(), fastVibrato.load(), trillInterval.load(),
            trillContinuous.load()};
}

ArticulationSettings TolvoProcessor::buildArticulationSettings() const
{
    ArticulationSettings s = settingsForChoice (currentArticulation());

    s.vibDepthCents *= vibratoAmount.load();
    s.vibRateHz *= vibratoSpeed.load();

    const float speed = std::max (trillSpeed.load(), slowestTrillSpeed);
    s.trillRiseMs /= speed;
    s.trillHoldMs /= speed;
    s.trillFallMs /= speed;
    s.trillGapMs /= speed;

    s.a4Hz = knob (a4Knob);
    return s;
}

float TolvoProcessor::playingValue (PlayingControl control) const
{
    SessionState now;
    now.articulation = currentArticulation();
    now.vibratoAmount = vibratoAmount.load();
    now.vibratoSpeed = vibratoSpeed.load();
    now.trillSpeed = trillSpeed.load();
    return playingValueOf (control, now);
}

void TolvoProcessor::applyPlayingValue (PlayingControl control, float value)
{
    const auto& row = playingParameterTable[(size_t) control];
    switch (control)
    {
        case PlayingControl::vibratoAmount:
            vibratoAmount.store (value);
            return;
        case PlayingControl::vibratoSpeed:
            vibratoSpeed.store (value);
            return;
        case PlayingControl::trillSpeed:
            trillSpeed.store (value);
            return;
        case PlayingControl::attack:
        case PlayingControl::vibrato:
        case PlayingControl::trill:
            break;
    }
    // A chosen option does what its keyswitch does.
    const auto option = (size_t) std::clamp ((int) std::lround (value), 0, (int) row.choiceNotes.size() - 1);
    if (const auto* keyswitch = findKeyswitch (row.choiceNotes[option]))
        selectKeyswitch (*keyswitch);
}

void TolvoProcessor::followPlayingParameters()
{
    for (size_t i = 0; i < playingParameterTable.size(); ++i)
    {
        const float value = playingValues[i]->load();
        if (value == playingSeen[i])
            continue;
        playingSeen[i] = value;
        // The message thread's own copy of the atomics comes back as a move: it is already in them.
        if (value == playingEcho[i].load())
        {
            playingEcho[i].store (std::numeric_limits<float>::quiet_NaN());
            continue;
        }
        applyPlayingValue ((PlayingControl) i, value);
    }
}

float TolvoProcessor::knob (size_t index) const
{
    const float learned = learnedKnob[index].load();
    return std::isnan (learned) ? knobValues[index]->load() : learned;
}

void TolvoProcessor::followLearnedKnobs()
{
    for (size_t i = 0; i < parameterTable.size(); ++i)
    {
        const float value = knobValues[i]->load();
        if (value == knobSeen[i])
            continue;
        knobSeen[i] = value;
        // The parameter now holds the hand-over, unless the controller has moved on since; any other
        // move is the host's, and wins.
        const bool handedOver = value == knobEcho[i].load() && learnedKnob[i].load() == knobEchoFrom[i].load();
        if (handedOver || value != knobEcho[i].load())
            learnedKnob[i].store (std::numeric_limits<float>::quiet_NaN());
    }
}

void TolvoProcessor::publishPlayingControls()
{

    // A learned knob's value goes to its parameter, as a gesture the host sees.
    for (size_t i = 0; i < parameterTable.size(); ++i)
    {
        const float learned = learnedKnob[i].load();
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters.getParameter (parameterTable[i].id));
        if (std::isnan (learned) || parameter == nullptr)
            continue;
        const float normalised = parameter->convertTo0to1 (learned);
        const float value = parameter->convertFrom0to1 (normalised);
        if (value == knobValues[i]->load())
            continue;
        knobEchoFrom[i].store (learned);
        knobEcho[i].store (value);
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (normalised);
        parameter->endChangeGesture();
    }

    for (size_t i = 0; i < playingParameterTable.size(); ++i)
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters.getParameter (playingParameterTable[i].id));
        if (parameter == nullptr)
            continue;
        // As the parameter will hold it, after its own rounding. Only a change of the atomics counts: a
        // host move the audio thread has not taken yet is not overwritten with what they said before.
        const float normalised = parameter->convertTo0to1 (playingValue ((PlayingControl) i));
        const float value = parameter->convertFrom0to1 (normalised);
        if (value == playingPublished[i])
            continue;
        playingPublished[i] = value;
        if (value == playingValues[i]->load())
            continue;
        playingEcho[i].store (value);
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (normalised);
        parameter->endChangeGesture();
    }
}

void TolvoProcessor::setBreathSource (BreathSource source)
{
    breathSource.store ((int) source);
    parameters.state.setProperty (breathSourceProperty, breathSourceRow (source).word, nullptr);
}

BreathSource TolvoProcessor::getBreathSource() const
{
    return (BreathSource) breathSource.load();
}

float TolvoProcessor::breathWheel() const
{
    return getBreathSource() == BreathSource::expressionOnly ? 1.0f : modWheel.load();
}

bool TolvoProcessor::startRecording (const juce::File& file, juce::String& problem)
{
    return outputRecorder.start (file, currentSampleRate.load(), problem);
}

SessionState TolvoProcessor::currentSession() const
{
    StateSnapshot::Published facts;
    facts.hasReference = readerSource != nullptr;
    facts.referencePath = referencePlayer.referenceFile.getFullPathName();
    facts.tuningScale = tuningChoice.scaleText;
    facts.tuningKeyboardMap = tuningChoice.keyboardMapText;
    return sessionWith (facts);
}

SessionState TolvoProcessor::sessionWith (const StateSnapshot::Published& facts) const
{
    SessionState session;
    session.articulation = currentArticulation();
    session.modWheel = modWheel.load();
    // While a demo plays, the player's own choice is the one it will give back.
    if (const auto saved = demo.articulationToGiveBack())
    {
        session.articulation = saved->choice;
        session.modWheel = saved->modWheel;
    }
    session.vibratoAmount = vibratoAmount.load();
    session.vibratoSpeed = vibratoSpeed.load();
    session.trillSpeed = trillSpeed.load();
    session.wind = windSettings();
    session.tuningScale = facts.tuningScale;
    session.tuningKeyboardMap = facts.tuningKeyboardMap;
    session.followTuningMessages = followTuningMessages.load();
    session.mpeInput = mpeInput.load();
    session.midiControllers = midiLearn.mappings();
    if (facts.hasReference)
    {
        session.referencePath = facts.referencePath;
        session.loopStartSeconds = loopStart.load();
        session.loopEndSeconds = loopEnd.load();
        session.loopEnabled = loopEnabled.load();
    }
    return session;
}

void TolvoProcessor::applySession (const SessionState& session)
{
    applyPlayingSession (session);
    applyMessageThreadSession (session);
}

void TolvoProcessor::applyPlayingSession (const SessionState& session)
{
    const auto& choice = session.articulation;
    articulationType.store (choice.articulationType);
    autoVibrato.store (choice.autoVibrato);
    fastVibrato.store (choice.fastVibrato);
    trillInterval.store (choice.trillInterval);
    trillContinuous.store (choice.trillContinuous);
    onceTrillUsed.store (0); // a "Once" trill waits for its note again
    modWheel.store (session.modWheel);
    vibratoAmount.store (session.vibratoAmount);
    vibratoSpeed.store (session.vibratoSpeed);
    trillSpeed.store (session.trillSpeed);
    setWindSettings (session.wind);
    followTuningMessages.store (session.followTuningMessages);
    mpeInput.store (session.mpeInput);
    midiLearn.setMappings (session.midiControllers);
}

void TolvoProcessor::applyMessageThreadSession (const SessionState& session)
{
    setTuning (session.tuningScale, session.tuningKeyboardMap);
    if (session.referencePath.isEmpty())
        return;

    // The recording already playing is kept as it is, so restoring a state does not stop it.
    const juce::File file (session.referencePath);
    if (readerSource == nullptr || file != referencePlayer.referenceFile)
    {
        juce::String reason;
        if (!loadReference (file, &reason))
        {
            referenceNotice = "Saved recording not loaded: " + session.referencePath + ": " + reason;
            return;
        }
    }

    // Points past the end of a recording that has since been shortened are held at its end.
    const double length = referencePlayer.lengthSeconds();
    loopStart.store (std::clamp (session.loopStartSeconds, 0.0, length));
    loopEnd.store (std::clamp (session.loopEndSeconds, 0.0, length));
    loopEnabled.store (session.loopEnabled);
}

void TolvoProcessor::updateBreathAndVibrato()
{
    // The response shapes whichever input blows: the wheel's place, or expression when it blows alone.
    const auto response = breathResponse();
    const bool expressionBlows = getBreathSource() == BreathSource::expressionOnly;
    const float blown = expressionBlows ? expression : modWheel.load();
    const float shaped = response.shape (blown);
    breathSourceValue.store (blown);
    shapedBreathValue.store (shaped);
    breathGate.setTargetValue (!response.isStraight() && blown <= response.start ? 0.0f : 1.0f);

    const float wheel = expressionBlows ? 1.0f : shaped;
    voice.breathInput = BreathCurve::breath (wheel, expressionBlows ? shaped : expression);
    voice.vibratoInput = autoVibrato.load() ? wheel * vibratoPerWheel + vibratoAtRestWheel : 0.0f;
}

BreathResponse TolvoProcessor::breathResponse() const
{
    return {breathStart.load(), breathFull.load(), breathCurve.load(), breathCeiling.load()};
}

WindSettings TolvoProcessor::windSettings() const
{
    return {breathResponse(), bendRange.load(), transposeOctaves.load(), transposeSemitones.load()};
}

void TolvoProcessor::setWindSettings (const WindSettings& settings)
{
    if (!settings.isValid())
        return;
    breathStart.store (settings.response.start);
    breathFull.store (settings.response.full);
    breathCurve.store (settings.response.curve);
    breathCeiling.store (settings.response.ceiling);
    bendRange.store (settings.bendRange);
    transposeOctaves.store (settings.transposeOctaves);
    transposeSemitones.store (settings.transposeSemitones);
}

void TolvoProcessor::selectKeyswitch (const Keyswitch& row)
{
    switch (row.target)
    {
        case KeyswitchTarget::attack:
            articulationType.store (row.value);
            break;
        case KeyswitchTarget::vibrato:
        {
            const auto vibrato = fromInt<VibratoChoice> (row.value);
            autoVibrato.store (vibrato != VibratoChoice::off);
            if (vibrato != VibratoChoice::off) // "Off" keeps the speed for the next time it is switched on
                fastVibrato.store (vibrato == VibratoChoice::fast);
            break;
        }
        case KeyswitchTarget::trill:
            trillInterval.store (row.value);
            if (row.value > 0) // a new trill re-arms the Once rule; "no trill" leaves it
                onceTrillUsed.store (0);
            break;
        case KeyswitchTarget::trillContinuous:
            trillContinuous.store (row.value != 0);
            break;
    }
}

void TolvoProcessor::applyKeyswitch (int note)
{
    // Notes of the keyswitch range without a row are swallowed all the same.
    if (const auto* row = findKeyswitch (note))
        selectKeyswitch (*row);

    voice.settings = buildArticulationSettings();
    updateBreathAndVibrato();
}

void TolvoProcessor::dispatch (const juce::uint8* data, int numBytes)
{
    // Read straight from the raw bytes: no message object is built, so even a long system-exclusive
    // event costs no allocation. Channel messages shorter than their status demands are ignored.
    if (numBytes < 1)
        return;

    const int status = data[0] & midi::statusTypeMask;
    const int channel = data[0] & midi::channelMask;
    const auto byteAt = [data] (int i) { return (int) (data[i] & midi::dataByteMask); };
    const auto source = getBreathSource();

    if (status == midi::noteOn && numBytes >= 3 && byteAt (2) > 0)
    {
        noteOn (byteAt (1), byteAt (2), channel);
    }
    else if ((status == midi::noteOff || status == midi::noteOn) && numBytes >= 3)
    {
        const int note = byteAt (1);
        if (note >= lowestPlayingNote && soundingNote[(size_t) note] != silentKey)
        {
            voice.noteOff (soundingNote[(size_t) note]);
            // MPE: the note the voice goes back to brings its own channel's bend, pressure and slide.
            if (mpePlaying && !voice.getHeldNotes().empty())
            {
                mpe.keyNowSounding (voice.getHeldNotes().back().note);
                followMpeChannel (mpe.sounding());
            }
        }
    }
    else if (mpePlaying && status != midi::systemExclusive && dispatchMpe (status, channel, byteAt (1),
                                                                            numBytes >= 3 ? byteAt (2) : 0, numBytes))
    {
        // taken as MPE
    }
    else if (status == midi::controlChange && numBytes >= 3)
    {
        controllerChange (byteAt (1), byteAt (2));
    }
    else if (status == midi::channelPressure && numBytes >= 2 && source == BreathSource::aftertouch)
    {
        // Channel pressure, for players who blow or press instead of turning the wheel.
        modWheel.store (unitFromDataByte (byteAt (1)));
        updateBreathAndVibrato();
    }
    else if (status == midi::pitchBend && numBytes >= 3)
    {
        // Fourteen bits, the low seven first.
        const int value = byteAt (1) | (byteAt (2) << midi::dataByteBits);
        voice.pitchBendSemitones =
            (float) (value - midi::pitchBendCentre) / (float) midi::pitchBendCentre * bendRange.load();
    }
    else if (data[0] == midi::systemExclusive && followTuningMessages.load())
    {
        if (TuningSysex::apply (data, numBytes, playingTuning))
            retuneHeldKeys();
    }
}

bool TolvoProcessor::dispatchMpe (int status, int channel, int first, int second, int numBytes)
{
    if (status == midi::pitchBend && numBytes >= 3)
    {
        mpe.pitchBend (channel, first | (second << midi::dataByteBits));
        voice.pitchBendSemitones = mpe.bendSemitones();
        return true;
    }
    if (status == midi::channelPressure && numBytes >= 2)
    {
        channelPressure[(size_t) channel] = first;
        if (mpe.isSounding (channel))
            followMpeChannel (channel);
        return true;
    }
    if (status != midi::controlChange || numBytes < 3)
        return false;
    if (first == midi::slideController)
    {
        channelSlide[(size_t) channel] = second;
        if (mpe.isSounding (channel))
            followMpeChannel (channel);
        return true;
    }
    if (!mpe.controller (channel, first, second))
        return false;
    voice.pitchBendSemitones = mpe.bendSemitones(); // a new range or zone bends at once
    return true;
}

void TolvoProcessor::followMpeChannel (int channel)
{
    voice.pitchBendSemitones = mpe.bendSemitones();
    // Pressure blows, through the breath response, in the wheel's place; slide is the vibrato amount.
    if (const int pressure = channelPressure[(size_t) channel]; pressure >= 0)
    {
        modWheel.store (unitFromDataByte (pressure));
        updateBreathAndVibrato();
    }
    if (const int slide = channelSlide[(size_t) channel]; slide >= 0)
        vibratoAmount.store (unitFromDataByte (slide) * SessionState::vibratoAmountRange.max);
}

void TolvoProcessor::noteOn (int note, int velocity, int channel)
{
    if (note <= highestKeyswitchNote)
    {
        applyKeyswitch (note);
        return;
    }

    // Played notes sound transposed, then tuned; the demo's phrase is written at the recording's pitch.
    const bool demoPlays = demoState.load() != toInt (DemoState::idle);
    const int transposition = demoPlays ? 0 : windSettings().transposition();
    const int sounding = std::clamp (note + transposition, 0, midi::maxDataValue);
    if (!demoPlays && !playingTuning.sounds (sounding))
    {
        soundingNote[(size_t) note] = silentKey; // a key the keyboard map leaves out plays nothing
        return;
    }

    // Once mode: the first note after a trill keyswitch is trilled, the next one clears the trill.
    if (!trillContinuous.load() && trillInterval.load() > 0)
    {
        if (onceTrillUsed.load() > 0)
            trillInterval.store (0);
        onceTrillUsed.store (onceTrillUsed.load() > 0 ? 0 : 1);
        voice.settings = buildArticulationSettings();
    }

    soundingNote[(size_t) note] = (std::uint8_t) sounding;
    voice.noteOn (sounding, unitFromDataByte (velocity), demoPlays ? (float) sounding : playingTuning.pitch (sounding));
    if (mpePlaying)
    {
        mpe.noteOn (channel, sounding);
        followMpeChannel (channel);
    }
}

void TolvoProcessor::retuneHeldKeys()
{
    // The demo's notes keep the recording's pitch.
    if (demoState.load() != toInt (DemoState::idle))
        return;
    const auto& held = voice.getHeldNotes();
    for (size_t i = 0; i < held.size(); ++i)
        voice.retune (held[i].note, playingTuning.pitch (held[i].note));
}

namespace
{
// The controllers that may be refined by a fine part, in the order of `coarsePart`.
constexpr std::array<int, 3> refinedControllers{midi::modWheelController, midi::breathController,
                                                midi::expressionController};

int refinedIndex (int controller)
{
    for (size_t i = 0; i < refinedControllers.size(); ++i)
        if (refinedControllers[i] == controller)
            return (int) i;
    return -1;
}
} // namespace

void TolvoProcessor::controllerChange (int controller, int value)
{
    // A learned controller moves its control instead of doing what it did before.
    if (const auto move = midiLearn.controller (controller, value))
    {
        applyLearned (*move);
        return;
    }

    if (controller == midi::allSoundOffController || controller == midi::allNotesOffController)
    {
        voice.allNotesOff();
    }
    else if (const int coarse = refinedIndex (controller); coarse >= 0)
    {
        // A coarse part alone reads as it always has; the fine part that may follow refines it.
        coarsePart[(size_t) coarse] = value;
        applyController (controller, unitFromDataByte (value));
    }
    else if (const int fine = refinedIndex (controller - midi::finePartOffset); fine >= 0)
    {
        const int coarseValue = coarsePart[(size_t) fine];
        if (coarseValue >= 0)
            applyController (refinedControllers[(size_t) fine],
                             std::min (((float) coarseValue + (float) value / (float) midi::fineSteps) /
                                           (float) midi::maxDataValue,
                                       1.0f));
    }
    else if (controller == midi::registeredHighController)
    {
        registeredParameterHigh = value;
    }
    else if (controller == midi::registeredLowController)
    {
        registeredParameterLow = value;
    }
    else if (controller == midi::nonRegisteredHighController || controller == midi::nonRegisteredLowController)
    {
        registeredParameterHigh = registeredParameterLow = midi::noRegisteredParameter;
    }
    else if (controller == midi::dataEntryController || controller == midi::dataEntryFineController)
    {
        registeredParameterData (controller, value);
    }
}

void TolvoProcessor::applyLearned (MidiLearn::Move move)
{
    const auto across = [&move] (SessionState::Range range) { return range.min + move.unit * (range.max - range.min); };
    const auto choose = [this, &move] (PlayingControl control)
    {
        // The controller's travel in equal thirds, one for each keyswitch of the group.
        const auto& notes = playingParameterTable[(size_t) control].choiceNotes;
        const auto option = std::min ((size_t) (move.unit * (float) notes.size()), notes.size() - 1);
        if (const auto* row = findKeyswitch (notes[option]))
            selectKeyswitch (*row);
    };
    switch (move.target)
    {
        case LearnTarget::modWheel: modWheel.store (move.unit); break;
        case LearnTarget::vibratoAmount: vibratoAmount.store (across (SessionState::vibratoAmountRange)); break;
        case LearnTarget::vibratoSpeed: vibratoSpeed.store (across (SessionState::vibratoSpeedRange)); break;
        case LearnTarget::trillSpeed: trillSpeed.store (across (SessionState::trillSpeedRange)); break;
        case LearnTarget::attack: choose (PlayingControl::attack); break;
        case LearnTarget::vibrato: choose (PlayingControl::vibrato); break;
        case LearnTarget::trill: choose (PlayingControl::trill); break;
        case LearnTarget::level:
        case LearnTarget::room:
        case LearnTarget::a4:
        case LearnTarget::refLevel:
        {
            const auto index = (size_t) ((int) move.target - firstKnobTarget);
            const auto& row = parameterTable[index];
            learnedKnob[index].store (row.min + move.unit * (row.max - row.min));
            break;
        }
    }
    voice.settings = buildArticulationSettings();
    updateBreathAndVibrato();
}

void TolvoProcessor::applyController (int controller, float unit)
{
    const auto source = getBreathSource();
    if ((controller == midi::modWheelController && source == BreathSource::modWheel) ||
        (controller == midi::breathController && source == BreathSource::breathCC2))
    {
        modWheel.store (unit);
        updateBreathAndVibrato();
    }
    else if (controller == midi::expressionController)
    {
        expression = unit;
        updateBreathAndVibrato();
    }
}

void TolvoProcessor::registeredParameterData (int controller, int value)
{
    if (registeredParameterHigh != midi::pitchBendSensitivity || registeredParameterLow != midi::pitchBendSensitivity)
        return;

    // Semitones in the coarse part, cents in the fine part, held within the range the player can set.
    const auto range = WindSettings::bendRangeRange;
    const float semitones = controller == midi::dataEntryController
                                ? (float) value
                                : std::floor (bendRange.load()) + (float) value / 100.0f;
    bendRange.store (std::clamp (semitones, range.min, range.max));
}

void TolvoProcessor::renderVoice (int from, int to)
{
    voice.render (voiceBuffer.data() + from, to - from);
    if (breathGate.isSmoothing() || breathGate.getTargetValue() < 1.0f)
        for (int i = from; i < to; ++i)
            voiceBuffer[(size_t) i] *= breathGate.getNextValue();
}

void TolvoProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();

    keyboardState.processNextMidiBuffer (midiMessages, 0, numSamples, true);

    // The recording and the demo that borrows it sit out a block in which a new recording goes in.
    const ReferencePlayer::BlockAccess reference (referencePlayer);

    // After the keyboard merge, so the keyboard never sees demo notes.
    if (reference.granted)
        demo.run (midiMessages, numSamples);

    // A host may deliver more than it announced: grow instead of failing (the only allocation here).
    if (voiceBuffer.size() < (size_t) numSamples)
    {
        voiceBuffer.resize ((size_t) numSamples, 0.0f);
        takeLeft.resize ((size_t) numSamples, 0.0f);
        takeRight.resize ((size_t) numSamples, 0.0f);
        wetLeft.resize ((size_t) numSamples, 0.0f);
        wetRight.resize ((size_t) numSamples, 0.0f);
    }
    if (referenceBuffer.getNumChannels() != referenceChannels || referenceBuffer.getNumSamples() < numSamples)
        referenceBuffer.setSize (referenceChannels, numSamples, false, true, true);

    followPlayingParameters();
    followLearnedKnobs();
    if (const bool mpeChosen = mpeInput.load(); mpeChosen != mpePlaying)
    {
        // A new input mode starts from its own defaults: the default zone, no bend, nothing pressed.
        mpePlaying = mpeChosen;
        mpe.reset();
        channelPressure.fill (-1);
        channelSlide.fill (-1);
        voice.pitchBendSemitones = 0.0f;
    }
    voice.settings = buildArticulationSettings();
    voice.useSpectrumTables (toneTables.latest());
    tuningExchange.takeNew (playingTuning);
    updateBreathAndVibrato();

    // Render the voice piecewise so every event acts at its own sample.
    int rendered = 0;
    for (const auto event : midiMessages)
    {
        const int position = std::clamp (event.samplePosition, 0, numSamples);
        if (position > rendered)
        {
            renderVoice (rendered, position);
            rendered = position;
        }
        dispatch (event.data, event.numBytes);
    }
    if (rendered < numSamples)
        renderVoice (rendered, numSamples);

    runRoom (numSamples);

    masterGain.setTargetValue (decibelsToGain (knob (levelKnob)));
    referenceGain.setTargetValue (decibelsToGain (knob (refLevelKnob)));

    referenceBuffer.clear();
    if (reference.granted)
    {
        referencePlayer.pull (referenceBuffer, numSamples);
        demo.finishBlock (referenceBuffer, numSamples);

        // The A-B loop heads back once playback has passed B, fading out and in around the jump.
        if (fromInt<DemoState> (demoState.load()) == DemoState::idle)
            referencePlayer.applyLoop();
    }

    mixInto (buffer, numSamples);
}

void TolvoProcessor::runRoom (int numSamples)
{
    // The room, with the dry path scaled so the overall loudness holds as "room" changes.
    const float room = knob (roomKnob);
    if (room != reverbRoom)
    {
        reverb.update (roomSettings (room));
        reverbRoom = room;
    }

    const float wetGain = 2.0f * room; // the gain the room itself gives its wet path at this mix
    const float dryGain = std::sqrt (totalPowerAtMiddle / (roomPowerAtMiddle * wetGain * wetGain + 1.0f));
    bool voiceSilent = true;
    for (int i = 0; i < numSamples; ++i)
    {
        voiceBuffer[(size_t) i] *= dryGain;
        voiceSilent = voiceSilent && voiceBuffer[(size_t) i] == 0.0f;
    }

    // Silence into a room whose memory is all zeros gives exact zeros and leaves the memory as it is,
    // so the network can be skipped without changing a single output sample.
    reverbSilentSamples = voiceSilent ? reverbSilentSamples + numSamples : 0;
    if (voiceSilent && reverbSilentSamples >= reverbDecayedAfterSamples + numSamples)
    {
        std::fill_n (wetLeft.begin(), numSamples, 0.0f);
        std::fill_n (wetRight.begin(), numSamples, 0.0f);
    }
    else
    {
        reverb.process (voiceBuffer.data(), wetLeft.data(), wetRight.data(), numSamples);
    }
}

void TolvoProcessor::mixInto (juce::AudioBuffer<float>& buffer, int numSamples)
{
    const int numChannels = buffer.getNumChannels();
    const float* refLeft = referenceBuffer.getReadPointer (0);
    const float* refRight = referenceBuffer.getReadPointer (1);
    float* outLeft = numChannels >= 1 ? buffer.getWritePointer (0) : nullptr;
    float* outRight = numChannels >= 2 ? buffer.getWritePointer (1) : nullptr;

    int synthCount = synthRingCount.load (std::memory_order_relaxed);
    int referenceCount = referenceRingCount.load (std::memory_order_relaxed);

    const bool taking = outputRecorder.isRecording();
    const float referenceInTake = recordReference.load() ? 1.0f : 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto k = (size_t) i;
        const float master = masterGain.getNextValue();
        const float synthLeft = master * wetLeft[k];
        const float synthRight = master * wetRight[k];

        const float refGain = referenceGain.getNextValue();
        const float referenceLeft = refGain * refLeft[i];
        const float referenceRight = refGain * refRight[i];

        const float synthMean = (synthLeft + synthRight) * 0.5f;
        synthRing[(size_t) (synthCount & ringMask)].store (synthMean, std::memory_order_relaxed);
        synthCount = (int) ((unsigned int) synthCount + 1u);
        synthRingCount.store (synthCount, std::memory_order_release);

        const float referenceMean = (referenceLeft + referenceRight) * 0.5f;
        referenceRing[(size_t) (referenceCount & ringMask)].store (referenceMean, std::memory_order_relaxed);
        referenceCount = (int) ((unsigned int) referenceCount + 1u);
        referenceRingCount.store (referenceCount, std::memory_order_release);

        if (taking)
        {
            takeLeft[k] = synthLeft + referenceInTake * referenceLeft;
            takeRight[k] = synthRight + referenceInTake * referenceRight;
        }

        if (outRight != nullptr)
        {
            outLeft[i] = referenceLeft + synthLeft;
            outRight[i] = referenceRight + synthRight;
        }
        else if (outLeft != nullptr)
        {
            outLeft[i] = referenceMean + synthMean;
        }
    }

    if (taking)
        outputRecorder.push (takeLeft.data(), takeRight.data(), numSamples);
}
