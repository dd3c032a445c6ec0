#include "engine/TolvoEngine.h"

#include "engine/ArticulationPresets.h"
#include "engine/BreathCurve.h"
#include "engine/MidiBytes.h"
#include "engine/TuningSysex.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

namespace
{
// Level changes glide over this time, so a moved slider or automation step never clicks.
constexpr double gainRampSeconds = 0.03;
// The level sliders' floor: at or below it a path is muted outright, not merely quiet.
constexpr float silentLevelDb = -48.0f;

// With silence going in, the room's 3.5 s tail has fallen by far more than the whole float range
// (and been flushed to exact zeros) well within this time.
constexpr double reverbDecaySeconds = 90.0;

// The rate both signal objects are ready for before any prepare.
constexpr double initialSampleRate = 48000.0;

// The room until the first block reads the "room" parameter and sets it again.
constexpr float roomBeforeFirstBlock = 0.5f;

static_assert (std::string_view (parameterTable[TolvoEngine::levelKnob].id) == "level" &&
               std::string_view (parameterTable[TolvoEngine::roomKnob].id) == "room" &&
               std::string_view (parameterTable[TolvoEngine::a4Knob].id) == "a4" &&
               std::string_view (parameterTable[TolvoEngine::refLevelKnob].id) == "refLevel");

// The sliders' ranges are the parameters' ranges.
static_assert (playingParameterTable[(size_t) PlayingControl::vibratoAmount].min == PlayerSettings::vibratoAmountRange.min &&
               playingParameterTable[(size_t) PlayingControl::vibratoAmount].max == PlayerSettings::vibratoAmountRange.max &&
               playingParameterTable[(size_t) PlayingControl::vibratoSpeed].min == PlayerSettings::vibratoSpeedRange.min &&
               playingParameterTable[(size_t) PlayingControl::vibratoSpeed].max == PlayerSettings::vibratoSpeedRange.max &&
               playingParameterTable[(size_t) PlayingControl::trillSpeed].min == PlayerSettings::trillSpeedRange.min &&
               playingParameterTable[(size_t) PlayingControl::trillSpeed].max == PlayerSettings::trillSpeedRange.max);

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

float decibelsToGain (float dB)
{
    return dB > silentLevelDb ? std::pow (10.0f, dB / 20.0f) : 0.0f;
}

// The room at the given amount; its shape is fixed.
ReverbSettings roomSettings (float room)
{
    ReverbSettings settings;
    settings.mix = room;
    return settings;
}

// The option of a choice the articulation has selected, or -1 when none is.
int selectedOption (const PlayingParameterSpec& row, const ArticulationChoice& choice)
{
    for (size_t option = 0; option < row.choiceNotes.size(); ++option)
        if (const auto* keyswitch = findKeyswitch (row.choiceNotes[option]);
            keyswitch != nullptr && isKeyswitchSelected (choice, *keyswitch))
            return (int) option;
    return -1;
}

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

TolvoEngine::TolvoEngine()
{
    // Until a key sounds transposed, each key ends its own note.
    for (size_t note = 0; note < soundingNote.size(); ++note)
        soundingNote[note] = (std::uint8_t) note;

    for (size_t i = 0; i < numKnobs; ++i)
    {
        ownKnobs[i].store (parameterTable[i].defaultValue);
        knobSources[i] = &ownKnobs[i];
        learnedKnob[i].store (std::numeric_limits<float>::quiet_NaN());
    }

    // Both DSP objects start out ready, so even a block before prepare is safe.
    voice.prepare (initialSampleRate);
    reverb.prepare (initialSampleRate);
    reverb.update (roomSettings (roomBeforeFirstBlock));
    reverbDecayedAfterSamples = (std::int64_t) std::ceil (reverbDecaySeconds * initialSampleRate);
    reverbSilentSamples = reverbDecayedAfterSamples;
}

void TolvoEngine::prepare (double sampleRate, int maximumBlockSize)
{
    // A rate of 0 or one that is not a number would make every filter and phase step NaN.
    if (!std::isfinite (sampleRate) || sampleRate <= 0.0)
        return;

    const auto blockLength = (size_t) std::max (0, maximumBlockSize);
    voice.prepare (sampleRate);
    reverb.prepare (sampleRate);
    for (auto* buffer : {&voiceBuffer, &wetLeft, &wetRight, &synthLeft, &synthRight})
        buffer->assign (blockLength, 0.0f);

    masterGain.reset (sampleRate, gainRampSeconds);
    breathGate.reset (sampleRate, gainRampSeconds);

    // prepare has just emptied the room's memory.
    reverbDecayedAfterSamples = (std::int64_t) std::ceil (reverbDecaySeconds * sampleRate);
    reverbSilentSamples = reverbDecayedAfterSamples;
}

void TolvoEngine::beginBlock (int numSamples)
{
    // A host may deliver more than it announced: grow instead of failing (the only allocation here).
    if (voiceBuffer.size() < (size_t) numSamples)
        for (auto* buffer : {&voiceBuffer, &wetLeft, &wetRight, &synthLeft, &synthRight})
            buffer->resize ((size_t) numSamples, 0.0f);

    if (const bool mpeChosen = mpeInput.load(); mpeChosen != mpePlaying)
    {
        // A new input mode starts from its own defaults: the default zone, no bend, nothing pressed.
        mpePlaying = mpeChosen;
        mpe.reset();
        channelPressure.fill (-1);
        channelSlide.fill (-1);
        voice.pitchBendSemitones = 0.0f;
    }
    // Changes made since the last block take effect here.
    voice.settings = buildArticulationSettings();
    voice.useSpectrumTables (toneTables.latest());
    tuningExchange.takeNew (playingTuning);
    updateBreathAndVibrato();
}

void TolvoEngine::finishBlock (int numSamples)
{
    runRoom (numSamples);
    masterGain.setTarget (decibelsToGain (knob (levelKnob)));
    applyMasterLevel (numSamples);
}

void TolvoEngine::applyMasterLevel (int numSamples)
{
    for (int i = 0; i < numSamples; ++i)
    {
        const auto k = (size_t) i;
        const float master = masterGain.next();
        synthLeft[k] = master * wetLeft[k];
        synthRight[k] = master * wetRight[k];
    }
}

void TolvoEngine::applySettings (const PlayerSettings& settings)
{
    const auto& choice = settings.articulation;
    articulationType.store (choice.articulationType);
    autoVibrato.store (choice.autoVibrato);
    fastVibrato.store (choice.fastVibrato);
    trillInterval.store (choice.trillInterval);
    trillContinuous.store (choice.trillContinuous);
    onceTrillUsed.store (0); // a "Once" trill waits for its note again
    modWheel.store (settings.modWheel);
    vibratoAmount.store (settings.vibratoAmount);
    vibratoSpeed.store (settings.vibratoSpeed);
    trillSpeed.store (settings.trillSpeed);
    setWindSettings (settings.wind);
    breathSource.store ((int) settings.breathSource);
    followTuningMessages.store (settings.followTuningMessages);
    mpeInput.store (settings.mpeInput);
    midiLearn.setMappings (settings.midiControllers);
}

void TolvoEngine::applyFittedSettings (const ToneProfile::FittedSettings& fitted)
{
    const auto before = settingsNow();
    auto after = before;
    after.takeFitted (fitted);
    storeChanged (before, after);
}

PlayerSettings TolvoEngine::settingsNow (const PlayerSettings& others) const
{
    auto settings = others;
    settings.articulation = currentArticulation();
    settings.modWheel = modWheel.load();
    settings.vibratoAmount = vibratoAmount.load();
    settings.vibratoSpeed = vibratoSpeed.load();
    settings.trillSpeed = trillSpeed.load();
    settings.wind = windSettings();
    settings.breathSource = getBreathSource();
    settings.followTuningMessages = followTuningMessages.load();
    settings.mpeInput = mpeInput.load();
    settings.midiControllers = midiLearn.mappings();
    return settings;
}

void TolvoEngine::storeChanged (const PlayerSettings& before, const PlayerSettings& after)
{
    const auto storeIfChanged = [] (auto& atomic, auto was, auto now)
    {
        if (now != was)
            atomic.store (now);
    };
    const auto& was = before.articulation;
    const auto& now = after.articulation;
    storeIfChanged (articulationType, was.articulationType, now.articulationType);
    storeIfChanged (autoVibrato, was.autoVibrato, now.autoVibrato);
    storeIfChanged (fastVibrato, was.fastVibrato, now.fastVibrato);
    if (now.trillInterval != was.trillInterval)
    {
        onceTrillUsed.store (0); // a "Once" trill waits for its note again
        trillInterval.store (now.trillInterval);
    }
    storeIfChanged (trillContinuous, was.trillContinuous, now.trillContinuous);
    storeIfChanged (modWheel, before.modWheel, after.modWheel);
    storeIfChanged (vibratoAmount, before.vibratoAmount, after.vibratoAmount);
    storeIfChanged (vibratoSpeed, before.vibratoSpeed, after.vibratoSpeed);
    storeIfChanged (trillSpeed, before.trillSpeed, after.trillSpeed);
    if (after.wind != before.wind)
        setWindSettings (after.wind);
    storeIfChanged (breathSource, (int) before.breathSource, (int) after.breathSource);
    storeIfChanged (followTuningMessages, before.followTuningMessages, after.followTuningMessages);
    storeIfChanged (mpeInput, before.mpeInput, after.mpeInput);
    if (after.midiControllers != before.midiControllers)
        midiLearn.setMappings (after.midiControllers);
}

float TolvoEngine::playingValueOf (PlayingControl control, const PlayerSettings& settings)
{
    const auto& row = playingParameterTable[(size_t) control];
    switch (control)
    {
        case PlayingControl::vibratoAmount:
            return settings.vibratoAmount;
        case PlayingControl::vibratoSpeed:
            return settings.vibratoSpeed;
        case PlayingControl::trillSpeed:
            return settings.trillSpeed;
        case PlayingControl::attack:
        case PlayingControl::vibrato:
        case PlayingControl::trill:
            break;
    }
    const int option = selectedOption (row, settings.articulation);
    return option >= 0 ? (float) option : row.defaultValue;
}

ArticulationChoice TolvoEngine::currentArticulation() const
{
    return {articulationType.load(), autoVibrato.load(), fastVibrato.load(), trillInterval.load(),
            trillContinuous.load()};
}

ArticulationSettings TolvoEngine::buildArticulationSettings() const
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


float TolvoEngine::playingValue (PlayingControl control) const
{
    PlayerSettings now;
    now.articulation = currentArticulation();
    now.vibratoAmount = vibratoAmount.load();
    now.vibratoSpeed = vibratoSpeed.load();
    now.trillSpeed = trillSpeed.load();
    return playingValueOf (control, now);
}

void TolvoEngine::applyPlayingValue (PlayingControl control, float value)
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


float TolvoEngine::knob (size_t index) const
{
    const float learned = learnedKnob[index].load();
    return std::isnan (learned) ? knobSources[index]->load() : learned;
}


float TolvoEngine::breathWheel() const
{
    return getBreathSource() == BreathSource::expressionOnly ? 1.0f : modWheel.load();
}


void TolvoEngine::updateBreathAndVibrato()
{
    // The response shapes whichever input blows: the wheel's place, or expression when it blows alone.
    const auto response = breathResponse();
    const bool expressionBlows = getBreathSource() == BreathSource::expressionOnly;
    const float blown = expressionBlows ? expression : modWheel.load();
    const float shaped = response.shape (blown);
    breathSourceValue.store (blown);
    shapedBreathValue.store (shaped);
    breathGate.setTarget (!response.isStraight() && blown <= response.start ? 0.0f : 1.0f);

    const float wheel = expressionBlows ? 1.0f : shaped;
    voice.breathInput = BreathCurve::breath (wheel, expressionBlows ? shaped : expression);
    voice.vibratoInput = autoVibrato.load() ? wheel * vibratoPerWheel + vibratoAtRestWheel : 0.0f;
}

BreathResponse TolvoEngine::breathResponse() const
{
    return {breathStart.load(), breathFull.load(), breathCurve.load(), breathCeiling.load()};
}

WindSettings TolvoEngine::windSettings() const
{
    return {breathResponse(), bendRange.load(), transposeOctaves.load(), transposeSemitones.load()};
}

void TolvoEngine::setWindSettings (const WindSettings& settings)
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

void TolvoEngine::selectKeyswitch (const Keyswitch& row)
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

void TolvoEngine::applyKeyswitch (int note)
{
    // Notes of the keyswitch range without a row are swallowed all the same.
    if (const auto* row = findKeyswitch (note))
        selectKeyswitch (*row);

    voice.settings = buildArticulationSettings();
    updateBreathAndVibrato();
}

void TolvoEngine::dispatch (const std::uint8_t* data, int numBytes)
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

bool TolvoEngine::dispatchMpe (int status, int channel, int first, int second, int numBytes)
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

void TolvoEngine::followMpeChannel (int channel)
{
    voice.pitchBendSemitones = mpe.bendSemitones();
    // Pressure blows, through the breath response, in the wheel's place; slide is the vibrato amount.
    if (const int pressure = channelPressure[(size_t) channel]; pressure >= 0)
    {
        modWheel.store (unitFromDataByte (pressure));
        updateBreathAndVibrato();
    }
    if (const int slide = channelSlide[(size_t) channel]; slide >= 0)
        vibratoAmount.store (unitFromDataByte (slide) * PlayerSettings::vibratoAmountRange.max);
}

void TolvoEngine::noteOn (int note, int velocity, int channel)
{
    if (note <= highestKeyswitchNote)
    {
        applyKeyswitch (note);
        return;
    }

    // Played notes sound transposed, then tuned; a phrase played as written (the demo's) is not.
    const int transposition = playsAsWritten ? 0 : windSettings().transposition();
    const int sounding = std::clamp (note + transposition, 0, midi::maxDataValue);
    if (!playsAsWritten && !playingTuning.sounds (sounding))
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
    voice.noteOn (sounding, unitFromDataByte (velocity), playsAsWritten ? (float) sounding : playingTuning.pitch (sounding));
    if (mpePlaying)
    {
        mpe.noteOn (channel, sounding);
        followMpeChannel (channel);
    }
}

void TolvoEngine::retuneHeldKeys()
{
    // Notes played as written keep their pitch.
    if (playsAsWritten)
        return;
    const auto& held = voice.getHeldNotes();
    for (size_t i = 0; i < held.size(); ++i)
        voice.retune (held[i].note, playingTuning.pitch (held[i].note));
}


void TolvoEngine::controllerChange (int controller, int value)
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

void TolvoEngine::applyLearned (MidiLearn::Move move)
{
    const auto across = [&move] (PlayerSettings::Range range) { return range.min + move.unit * (range.max - range.min); };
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
        case LearnTarget::vibratoAmount: vibratoAmount.store (across (PlayerSettings::vibratoAmountRange)); break;
        case LearnTarget::vibratoSpeed: vibratoSpeed.store (across (PlayerSettings::vibratoSpeedRange)); break;
        case LearnTarget::trillSpeed: trillSpeed.store (across (PlayerSettings::trillSpeedRange)); break;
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

void TolvoEngine::applyController (int controller, float unit)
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

void TolvoEngine::registeredParameterData (int controller, int value)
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

void TolvoEngine::renderVoice (int from, int to)
{
    voice.render (voiceBuffer.data() + from, to - from);
    if (breathGate.isRamping() || breathGate.targetValue() < 1.0f)
        for (int i = from; i < to; ++i)
            voiceBuffer[(size_t) i] *= breathGate.next();
}


void TolvoEngine::runRoom (int numSamples)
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

