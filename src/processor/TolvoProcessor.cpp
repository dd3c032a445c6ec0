#include "processor/TolvoProcessor.h"

#include "engine/ParameterTable.h"
#include "processor/InstrumentParameters.h"
#include "processor/InstrumentLibrary.h"
#include "processor/PlayerSettingsXml.h"
#include "processor/StateReader.h"
#include "processor/ToneProfileXml.h"

#include <algorithm>
#include <thread>
#include <cmath>
#include <cstring>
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

// The state tree's type, the root element of every state blob.
const juce::Identifier stateType (StateReader::rootTag);
// The chosen instrument's name, on the state's root beside the parameters.
constexpr const char* instrumentProperty = "instrument";

// How often the message thread shows the host what the atomics changed.
constexpr int playingControlsPublishHz = 10;

// Sets the playing parameters' values in a state tree (the PARAM children the parameters read).
void writePlayingParameters (juce::ValueTree& state, const PlayerSettings& session)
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
        child.setProperty ("value", TolvoEngine::playingValueOf ((PlayingControl) i, session), nullptr);
    }
}

// The recording plays into a stereo buffer, whatever the file's own channels.
constexpr int referenceChannels = 2;

TolvoProcessor::EditorFactory editorFactory = nullptr;

float decibelsToGain (float dB)
{
    return dB > silentLevelDb ? std::pow (10.0f, dB / 20.0f) : 0.0f;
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
    std::array<const std::atomic<float>*, TolvoEngine::numKnobs> knobSources{};
    for (size_t i = 0; i < parameterTable.size(); ++i)
    {
        knobValues[i] = parameters.getRawParameterValue (parameterTable[i].id);
        knobSources[i] = knobValues[i];
        knobSeen[i] = knobValues[i]->load();
        for (auto* pending : {&learnedKnob[i], &knobEchoFrom[i], &knobEcho[i]})
            pending->store (std::numeric_limits<float>::quiet_NaN());
    }
    engine->followKnobs (knobSources);
    for (size_t i = 0; i < playingParameterTable.size(); ++i)
    {
        playingValues[i] = parameters.getRawParameterValue (playingParameterTable[i].id);
        playingSeen[i] = playingValues[i]->load();
        playingPublished[i] = playingSeen[i];
        playingEcho[i].store (std::numeric_limits<float>::quiet_NaN());
    }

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
    // A posted message holds the lifetime while it runs: a host that destroys the instrument on its own
    // thread while the message thread applies a state (an LV2 host switching programs) waits for it to
    // end, rather than pulling the processor from under it. On the message thread nothing else runs.
    const std::weak_ptr<int> running = lifetime;
    lifetime.reset();
    while (!running.expired())
        std::this_thread::yield();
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
    return InstrumentParameters::layout();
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
    engine->prepare (sampleRate, maximumExpectedSamplesPerBlock);

    takeLeft.assign (blockLength, 0.0f);
    takeRight.assign (blockLength, 0.0f);

    if (referenceBuffer.getNumChannels() != referenceChannels ||
        referenceBuffer.getNumSamples() != (int) blockLength)
        referenceBuffer.setSize (referenceChannels, (int) blockLength);

    referenceGain.reset (sampleRate, gainRampSeconds);

    referencePlayer.prepare ((int) blockLength, sampleRate);
}

void TolvoProcessor::releaseResources() {}

double TolvoProcessor::getTailLengthSeconds() const
{
    return TolvoEngine::tailSeconds;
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
                    if (const auto living = alive.lock())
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
    PlayerSettingsXml::write (session, state);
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

std::optional<TolvoProcessor::CheckedState> TolvoProcessor::readState (const void* data, int sizeInBytes,
                                                                       juce::String* reason)
{
    return StateReader::read (data, sizeInBytes, reason);
}

bool TolvoProcessor::isState (const void* data, int sizeInBytes, juce::String* reason)
{
    return readState (data, sizeInBytes, reason).has_value();
}

TolvoProcessor::ReadAhead& TolvoProcessor::readAhead()
{
    static ReadAhead kept;
    return kept;
}

bool TolvoProcessor::isStateReadAhead (const void* data, int sizeInBytes, juce::String* reason)
{
    auto state = readState (data, sizeInBytes, reason);
    if (!state.has_value())
        return false;
    readAhead().keep (data, sizeInBytes, std::move (*state));
    return true;
}

void TolvoProcessor::ReadAhead::keep (const void* data, int sizeInBytes, CheckedState state)
{
    bytes.replaceAll (data, (size_t) sizeInBytes);
    read = std::move (state);
}

std::optional<TolvoProcessor::CheckedState> TolvoProcessor::ReadAhead::take (const void* data, int sizeInBytes)
{
    if (!read.has_value() || sizeInBytes < 0 || bytes.getSize() != (size_t) sizeInBytes ||
        (sizeInBytes > 0 && std::memcmp (bytes.getData(), data, (size_t) sizeInBytes) != 0))
        return std::nullopt;
    auto taken = std::move (read);
    read.reset();
    bytes.reset();
    return taken;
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
            const auto& blobSession = state->settings.settings;
            StateSnapshot::Published facts;
            facts.hasReference = !blobSession.referencePath.empty();
            facts.referencePath = juce::String::fromUTF8 (blobSession.referencePath.c_str());
            facts.tuningScale = juce::String::fromUTF8 (blobSession.tuningScale.c_str());
            facts.tuningKeyboardMap = juce::String::fromUTF8 (blobSession.tuningKeyboardMap.c_str());
            auto session = sessionWith (facts);
            session.loopStartSeconds = blobSession.loopStartSeconds;
            session.loopEndSeconds = blobSession.loopEndSeconds;
            session.loopEnabled = blobSession.loopEnabled;
            PlayerSettingsXml::write (session, state->tree);
            writePlayingParameters (state->tree, session);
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
    PlayerSettingsXml::write (session, tree);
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
        const auto settings = state->settings.over (published != nullptr ? sessionWith (*published) : PlayerSettings{});
        const auto* session = &settings;
        writePlayingParameters (state->tree, *session);
        for (const auto& child : state->tree)
            if (child.hasType ("PARAM"))
                if (auto* parameter = parameters.getParameter (child.getProperty ("id").toString()))
                    parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) child.getProperty ("value")));
        if (demo.articulationToGiveBack().has_value())
            demo.replaceArticulationToGiveBack ({session->modWheel, session->articulation});
        applyPlayingSession (*session);
        stateSnapshot.holdHostState (data, (size_t) sizeInBytes);
        juce::MessageManager::callAsync (
            [this, alive = std::weak_ptr<int> (lifetime)]
            {
                if (const auto living = alive.lock())
                    applyHeldHostState();
            });
        return;
    }
    // The standalone holder restores the blob the application has just read from the settings file:
    // what was read then is applied, not read again.
    if (auto ahead = readAhead().take (data, sizeInBytes))
    {
        restoreState (std::move (*ahead));
        return;
    }
    if (auto state = readState (data, sizeInBytes))
        restoreState (std::move (*state));
}

void TolvoProcessor::restoreState (CheckedState state)
{
    applyHeldHostState(); // an earlier host's blob first, so this one has the last word
    applyState (std::move (state), false);
}

void TolvoProcessor::applyHeldHostState()
{
    if (const auto held = stateSnapshot.takeHostState())
        if (auto state = readState (held->getData(), (int) held->getSize()))
            applyState (std::move (*state), true);
}

void TolvoProcessor::applyState (CheckedState state, bool setByHostThread)
{
    // The session's attributes, over what is playing now: an old state without them changes none.
    const auto settings = state.settings.over (currentSession());
    const auto* session = &settings;

    if (setByHostThread)
    {
        // The host's thread gave the parameters and the playing session their values already, and
        // they may have moved since (a host sets its ports and automation after a state).
        withParametersNow (state.tree);
        parameters.replaceState (state.tree);
        applyMessageThreadSession (*session);
        useToneTables (std::move (state.toneProfile));
        publishState();
        return;
    }

    // The playing parameters take the session's values, so a state saved before they were parameters
    // restores them from its attributes, and the block that sees them move copies the same values.
    writePlayingParameters (state.tree, *session);
    parameters.replaceState (state.tree);
    // A demo under way gives back the loaded articulation when it ends, not the one it saved.
    if (demo.articulationToGiveBack().has_value())
        demo.replaceArticulationToGiveBack ({session->modWheel, session->articulation});
    applySession (*session);
    useToneTables (std::move (state.toneProfile));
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
        engine->applyFittedSettings (fitted);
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
    vibratoAmount.store (PlayerSettings{}.vibratoAmount);
    vibratoSpeed.store (PlayerSettings{}.vibratoSpeed);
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
    engine->publishTuning (tuningChoice.table);
    publishState();
    return true;
}

bool TolvoProcessor::loadScale (const juce::File& file, juce::String* reason)
{
    const auto text = TuningChoice::fileText (file, reason);
    return text.has_value() && setTuning (*text, tuningChoice.keyboardMapText, reason);
}

bool TolvoProcessor::loadKeyboardMap (const juce::File& file, juce::String* reason)
{
    const auto text = TuningChoice::fileText (file, reason);
    return text.has_value() && setTuning (tuningChoice.scaleText, *text, reason);
}

void TolvoProcessor::useToneTables (std::optional<ToneProfile> newProfile)
{
    profile = std::move (newProfile);
    engine->publishToneTables (profile.has_value() ? &*profile : nullptr);
    publishState();
}

bool TolvoProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    return output == juce::AudioChannelSet::stereo() || output == juce::AudioChannelSet::mono();
}

ArticulationChoice TolvoProcessor::currentArticulation() const
{
    return engine->currentArticulation();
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
        engine->applyPlayingValue ((PlayingControl) i, value);
    }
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

void TolvoProcessor::takeChangedSettings (const PlayerSettings& before, const PlayerSettings& after)
{
    engine->storeChanged (before, after);
    if (after.breathSource != before.breathSource)
        setBreathSource (after.breathSource); // the state tree keeps the word
    if (after.tuningScale != before.tuningScale || after.tuningKeyboardMap != before.tuningKeyboardMap)
        setTuning (juce::String::fromUTF8 (after.tuningScale.data(), (int) after.tuningScale.size()),
                   juce::String::fromUTF8 (after.tuningKeyboardMap.data(), (int) after.tuningKeyboardMap.size()));
    if (after.loopStartSeconds != before.loopStartSeconds)
        loopStart.store (after.loopStartSeconds);
    if (after.loopEndSeconds != before.loopEndSeconds)
        loopEnd.store (after.loopEndSeconds);
    if (after.loopEnabled != before.loopEnabled)
        loopEnabled.store (after.loopEnabled);
}

void TolvoProcessor::setBreathSource (BreathSource source)
{
    breathSource.store ((int) source);
    parameters.state.setProperty (breathSourceProperty, breathSourceRow (source).word, nullptr);
}

BreathSource TolvoProcessor::getBreathSource() const
{
    return engine->getBreathSource();
}

float TolvoProcessor::breathWheel() const
{
    return engine->breathWheel();
}

bool TolvoProcessor::startRecording (const juce::File& file, juce::String& problem)
{
    return outputRecorder.start (file, currentSampleRate.load(), problem);
}

PlayerSettings TolvoProcessor::currentSession() const
{
    StateSnapshot::Published facts;
    facts.hasReference = readerSource != nullptr;
    facts.referencePath = referencePlayer.referenceFile.getFullPathName();
    facts.tuningScale = tuningChoice.scaleText;
    facts.tuningKeyboardMap = tuningChoice.keyboardMapText;
    return sessionWith (facts);
}

PlayerSettings TolvoProcessor::sessionWith (const StateSnapshot::Published& facts) const
{
    PlayerSettings session;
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
    session.breathSource = getBreathSource();
    session.tuningScale = facts.tuningScale.toStdString();
    session.tuningKeyboardMap = facts.tuningKeyboardMap.toStdString();
    session.followTuningMessages = followTuningMessages.load();
    session.mpeInput = mpeInput.load();
    session.midiControllers = midiLearn.mappings();
    if (facts.hasReference)
    {
        session.referencePath = facts.referencePath.toStdString();
        session.loopStartSeconds = loopStart.load();
        session.loopEndSeconds = loopEnd.load();
        session.loopEnabled = loopEnabled.load();
    }
    return session;
}

void TolvoProcessor::applySession (const PlayerSettings& session)
{
    applyPlayingSession (session);
    applyMessageThreadSession (session);
}

void TolvoProcessor::applyPlayingSession (const PlayerSettings& session)
{
    engine->applySettings (session);
}

void TolvoProcessor::applyMessageThreadSession (const PlayerSettings& session)
{
    const auto text = [] (const std::string& utf8) { return juce::String::fromUTF8 (utf8.data(), (int) utf8.size()); };
    setTuning (text (session.tuningScale), text (session.tuningKeyboardMap));
    if (session.referencePath.empty())
        return;

    // The recording already playing is kept as it is, so restoring a state does not stop it.
    const auto path = text (session.referencePath);
    const juce::File file (path);
    if (readerSource == nullptr || file != referencePlayer.referenceFile)
    {
        juce::String reason;
        if (!loadReference (file, &reason))
        {
            referenceNotice = "Saved recording not loaded: " + path + ": " + reason;
            return;
        }
    }

    // Points past the end of a recording that has since been shortened are held at its end.
    const double length = referencePlayer.lengthSeconds();
    loopStart.store (std::clamp (session.loopStartSeconds, 0.0, length));
    loopEnd.store (std::clamp (session.loopEndSeconds, 0.0, length));
    loopEnabled.store (session.loopEnabled);
}

WindSettings TolvoProcessor::windSettings() const
{
    return engine->windSettings();
}

void TolvoProcessor::setWindSettings (const WindSettings& settings)
{
    engine->setWindSettings (settings);
}

void TolvoProcessor::selectKeyswitch (const Keyswitch& row)
{
    engine->selectKeyswitch (row);
}

void TolvoProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    mergeKeyboard (midiMessages, numSamples);

    // The recording and the demo that borrows it sit out a block in which a new recording goes in.
    const ReferencePlayer::BlockAccess reference (referencePlayer);

    // After the keyboard merge, so the keyboard never sees demo notes.
    if (reference.granted)
        demo.run (midiMessages, numSamples);

    growBlockBuffers (numSamples);
    followHostParameters();
    playEngine (midiMessages, numSamples, demoState.load() != toInt (DemoState::idle));
    pullReference (reference, numSamples);
    mixInto (buffer, numSamples);
}

void TolvoProcessor::mergeKeyboard (juce::MidiBuffer& midi, int numSamples)
{
    keyboardState.processNextMidiBuffer (midi, 0, numSamples, true);
}

void TolvoProcessor::growBlockBuffers (int numSamples)
{
    // A host may deliver more than it announced: grow instead of failing (the only allocation here,
    // with the engine's own).
    if (takeLeft.size() < (size_t) numSamples)
    {
        takeLeft.resize ((size_t) numSamples, 0.0f);
        takeRight.resize ((size_t) numSamples, 0.0f);
    }
    if (referenceBuffer.getNumChannels() != referenceChannels || referenceBuffer.getNumSamples() < numSamples)
        referenceBuffer.setSize (referenceChannels, numSamples, false, true, true);
}

void TolvoProcessor::followHostParameters()
{
    followPlayingParameters();
    followLearnedKnobs();
}

void TolvoProcessor::playEngine (const juce::MidiBuffer& midi, int numSamples, bool demoPlays)
{
    // The demo's phrase is written at the recording's pitch: no transposition, no tuning.
    engine->setPlaysAsWritten (demoPlays);
    engine->render (numSamples, midi);
}

void TolvoProcessor::pullReference (const ReferencePlayer::BlockAccess& reference, int numSamples)
{
    referenceGain.setTargetValue (decibelsToGain (engine->knob (TolvoEngine::refLevelKnob)));

    referenceBuffer.clear();
    if (!reference.granted)
        return;
    referencePlayer.pull (referenceBuffer, numSamples);
    demo.finishBlock (referenceBuffer, numSamples);

    // The A-B loop heads back once playback has passed B, fading out and in around the jump.
    if (fromInt<DemoState> (demoState.load()) == DemoState::idle)
        referencePlayer.applyLoop();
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

    // The synthesizer's path comes from the engine with the master level applied.
    const float* synthLeftPath = engine->left();
    const float* synthRightPath = engine->right();

    for (int i = 0; i < numSamples; ++i)
    {
        const auto k = (size_t) i;
        const float synthLeft = synthLeftPath[k];
        const float synthRight = synthRightPath[k];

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
