#include "processor/TolvoProcessor.h"

#include "editor/TolvoEditor.h"
#include "processor/DemoPhrase.h"
#include "processor/MusicFolder.h"
#include "processor/ParameterTable.h"
#include "processor/RecordingHeaderCheck.h"
#include "processor/XmlGate.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{
// The fixed shape of the room; only its amount, "room", is a parameter.
constexpr float roomDecaySeconds = 3.5f;
constexpr float roomDampingHz = 7000.0f;
constexpr float roomPreDelayMs = 14.0f;

constexpr double gainRampSeconds = 0.03;
constexpr float silentLevelDb = -48.0f;

// Samples the reader thread keeps ready ahead of the play position.
constexpr int readAheadSamples = 65536;
constexpr int maxReferenceChannels = 2;

// Loop points closer than this are not a loop, and a demo segment this short means "the whole recording".
constexpr double shortestLoopSeconds = 0.05;

// The fade the framework's transport gives a stopped recording.
constexpr int stopFadeSamples = 256;

constexpr std::array<std::uint8_t, 3> allNotesOff{0xb0, 123, 0};

// With silence going in, the room's 3.5 s tail has fallen by far more than the whole float range
// (and been flushed to exact zeros) well within this time.
constexpr double reverbDecaySeconds = 90.0;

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
} // namespace

TolvoProcessor::TolvoProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, juce::Identifier ("Tolvo"), createParameterLayout())
{
    levelValue = parameters.getRawParameterValue ("level");
    roomValue = parameters.getRawParameterValue ("room");
    a4Value = parameters.getRawParameterValue ("a4");
    refLevelValue = parameters.getRawParameterValue ("refLevel");

    // Both DSP objects start out ready at 48 kHz, so even a block before prepareToPlay is safe.
    voice.prepare (48000.0);
    reverb.prepare (48000.0);
    reverb.update ({roomDecaySeconds, roomDampingHz, roomPreDelayMs, 0.5f});
    reverbDecayedAfterSamples = (std::int64_t) std::ceil (reverbDecaySeconds * 48000.0);
    reverbSilentSamples = reverbDecayedAfterSamples;

    RecordingHeaderCheck::registerFormats (formatManager);
    readerThread.startThread();

    // A missing or unreadable default recording leaves the player empty, without a word.
    if (const auto file = defaultReferenceFile(); file.existsAsFile())
        loadReference (file);
}

TolvoProcessor::~TolvoProcessor()
{
    transport.setSource (nullptr);
    readerThread.stopThread (2000);
}

juce::File TolvoProcessor::defaultReferenceFile()
{
#if JUCE_WINDOWS
    return juce::File ("C:\\Dev\\tolvo\\tolvo.wav");
#else
    return MusicFolder::find().getChildFile ("tolvo/tolvo.wav");
#endif
}

bool TolvoProcessor::loadReference (const juce::File& file, juce::String* reason)
{
    auto reader = RecordingHeaderCheck::createReader (formatManager, file, reason);
    if (reader == nullptr)
        return false;

    installReference (std::move (reader), file);
    return true;
}

void TolvoProcessor::installReference (std::unique_ptr<juce::AudioFormatReader> reader, const juce::File& file)
{
    // Detached first, so the audio thread lets go of the old source before it is deleted.
    transport.stop();
    transport.setSource (nullptr);

    const double fileRate = reader->sampleRate;
    const double lengthSeconds = fileRate > 0.0 ? (double) reader->lengthInSamples / fileRate : 0.0;
    readerSource = std::make_unique<juce::AudioFormatReaderSource> (reader.release(), true);

    // An offline render runs faster than any reader thread could keep up with: there the block reads
    // the file itself, so no sample is ever missing.
    const int readAhead = isNonRealtime() ? 0 : readAheadSamples;
    transport.setSource (readerSource.get(), readAhead, &readerThread, fileRate, maxReferenceChannels);

    referenceName = file.getFileName();
    // The length comes from the file itself: the transport knows it only once it has a device rate.
    loopStart.store (0.0);
    loopEnd.store (lengthSeconds);
}

juce::AudioProcessorValueTreeState::ParameterLayout TolvoProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& row : parameterTable)
    {
        juce::NormalisableRange<float> range (row.min, row.max, 0.0f, 1.0f);
        if (row.skewFlag != 1.0f)
            range.skew = std::log (0.5f) / std::log ((row.defaultValue - row.min) / (row.max - row.min));

        const auto decimals = (int) row.decimals;
        const auto* suffix = row.suffix;
        const auto attributes =
            juce::AudioParameterFloatAttributes()
                .withStringFromValueFunction ([decimals, suffix] (float value, int)
                                              { return textFromValue (value, decimals, suffix); })
                .withValueFromStringFunction ([] (const juce::String& text) { return valueFromText (text); });

        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID (row.id, 1), row.name,
                                                                 range, row.defaultValue, attributes));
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
    wetLeft.assign (blockLength, 0.0f);
    wetRight.assign (blockLength, 0.0f);

    if (referenceBuffer.getNumChannels() != 2 || referenceBuffer.getNumSamples() != (int) blockLength)
        referenceBuffer.setSize (2, (int) blockLength);

    masterGain.reset (sampleRate, gainRampSeconds);
    referenceGain.reset (sampleRate, gainRampSeconds);

    transport.prepareToPlay ((int) blockLength, sampleRate);
    transportPrepared = true;

    // prepare has just emptied the room's memory.
    reverbDecayedAfterSamples = (std::int64_t) std::ceil (reverbDecaySeconds * sampleRate);
    reverbSilentSamples = reverbDecayedAfterSamples;
}

void TolvoProcessor::releaseResources() {}

double TolvoProcessor::getTailLengthSeconds() const
{
    return 4.0;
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
    return new TolvoEditor (*this);
}

bool TolvoProcessor::hasEditor() const
{
    return true;
}

int TolvoProcessor::getNumPrograms()
{
    return 1;
}

int TolvoProcessor::getCurrentProgram()
{
    return 0;
}

void TolvoProcessor::setCurrentProgram (int) {}

const juce::String TolvoProcessor::getProgramName (int)
{
    // Hosts and validators expect every program to have a name; the LV2 preset takes it as its label.
    return "Default";
}

void TolvoProcessor::changeProgramName (int, const juce::String&) {}

void TolvoProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameters.copyState();
    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void TolvoProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A damaged project must never freeze or crash the host: the blob is checked before the framework's
    // XML reader sees it, and refused whole when it fails.
    const auto xml = XmlGate::parseStateBlob (data, sizeInBytes);
    if (xml == nullptr || !xml->hasTagName (parameters.state.getType()))
        return;

    // A value that is not a finite number would reach the voice and the room as NaN or infinity and
    // poison every later sample; such a blob is refused whole, like a foreign one.
    for (const auto* child : xml->getChildIterator())
        if (child->hasAttribute ("value") && !std::isfinite (child->getDoubleAttribute ("value")))
            return;

    parameters.replaceState (juce::ValueTree::fromXml (*xml));
}

bool TolvoProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    return output == juce::AudioChannelSet::stereo() || output == juce::AudioChannelSet::mono();
}

ArticulationSettings TolvoProcessor::buildArticulationSettings() const
{
    ArticulationSettings s;

    const int type = articulationType.load();
    if (type == 1) // Soft
    {
        s.attackMs = 250.0f;
        s.attackCurve = -0.4f;
        s.scoopCents = 25.0f;
        s.scoopMs = 350.0f;
        s.attackNoise = 0.1f;
        s.releaseMs = 250.0f;
    }
    else if (type == 2) // Short
    {
        s.attackMs = 60.0f;
        s.attackCurve = 0.0f;
        s.scoopCents = 0.0f;
        s.attackNoise = 0.5f;
        s.releaseMs = 120.0f;
    }

    if (fastVibrato.load())
    {
        s.vibRateHz = 4.9f;
        s.vibDepthCents = 17.0f;
        s.vibDelayMs = 200.0f;
        s.vibFadeMs = 300.0f;
    }

    const bool continuous = trillContinuous.load();
    s.trillSemitones = (float) trillInterval.load();
    s.trillRepeats = continuous ? 1000 : 1;

    if (!continuous)
    {
        s.trillDelayMs = 160.0f;
        s.trillHoldMs = 66.0f;
        s.trillDipDb = 4.5f;
        s.trillAccentDb = 5.0f;
        s.trillLevelFloor = 0.875f;
        s.trillBrightDb = 13.0f;
    }

    s.vibDepthCents *= vibratoAmount.load();
    s.vibRateHz *= vibratoSpeed.load();

    const float speed = std::max (trillSpeed.load(), 0.1f);
    s.trillRiseMs /= speed;
    s.trillHoldMs /= speed;
    s.trillFallMs /= speed;
    s.trillGapMs /= speed;

    s.a4Hz = a4Value->load();
    return s;
}

void TolvoProcessor::updateBreathAndVibrato()
{
    const float wheel = modWheel.load();
    voice.breathInput = (std::pow (wheel, 0.55f) * 1.35f + 0.05f) * expression;
    voice.vibratoInput = autoVibrato.load() ? wheel * 0.5f + 0.5f : 0.0f;
}

void TolvoProcessor::applyKeyswitch (int note)
{
    switch (note)
    {
        case 24:
            articulationType.store (0);
            break;
        case 25:
            articulationType.store (1);
            break;
        case 26:
            articulationType.store (2);
            break;
        case 27:
            autoVibrato.store (true);
            fastVibrato.store (true);
            break;
        case 28:
            autoVibrato.store (true);
            fastVibrato.store (false);
            break;
        case 29:
            autoVibrato.store (false);
            break;
        case 30:
            trillInterval.store (1);
            onceTrillUsed.store (0);
            break;
        case 31:
            trillInterval.store (2);
            onceTrillUsed.store (0);
            break;
        case 32:
            trillInterval.store (0);
            break;
        case 33:
            trillContinuous.store (true);
            break;
        case 34:
            trillContinuous.store (false);
            break;
        default:
            break; // 0-23 and 35: swallowed
    }

    voice.settings = buildArticulationSettings();
    updateBreathAndVibrato();
}

void TolvoProcessor::dispatch (const juce::uint8* data, int numBytes)
{
    // Read straight from the raw bytes: no message object is built, so even a long system-exclusive
    // event costs no allocation. Channel messages shorter than their status demands are ignored.
    if (numBytes < 1)
        return;

    const int status = data[0] & 0xf0;
    const auto byteAt = [data] (int i) { return (int) (data[i] & 0x7f); };

    if (status == 0x90 && numBytes >= 3 && byteAt (2) > 0)
    {
        const int note = byteAt (1);
        if (note <= 35)
        {
            applyKeyswitch (note);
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

        voice.noteOn (note, (float) byteAt (2) / 127.0f);
    }
    else if ((status == 0x80 || status == 0x90) && numBytes >= 3)
    {
        const int note = byteAt (1);
        if (note >= 36)
            voice.noteOff (note);
    }
    else if (status == 0xb0 && numBytes >= 3)
    {
        const int controller = byteAt (1);
        const int value = byteAt (2);

        if (controller == 120 || controller == 123)
        {
            voice.allNotesOff();
        }
        else if (controller == 1)
        {
            modWheel.store ((float) value / 127.0f);
            updateBreathAndVibrato();
        }
        else if (controller == 11)
        {
            expression = (float) value / 127.0f;
            updateBreathAndVibrato();
        }
    }
    else if (status == 0xe0 && numBytes >= 3)
    {
        const int value = byteAt (1) | (byteAt (2) << 7);
        voice.pitchBendSemitones = (float) (value - 8192) / 8192.0f * 2.0f;
    }
}

void TolvoProcessor::renderVoice (int from, int to)
{
    voice.render (voiceBuffer.data() + from, to - from);
}

void TolvoProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    const int c = buffer.getNumChannels();

    keyboardState.processNextMidiBuffer (midiMessages, 0, n, true);

    // After the keyboard merge, so the keyboard never sees demo notes. The demo may keep only the first
    // r samples of the reference recording in this block.
    const int r = runDemo (midiMessages, n);

    // A host may deliver more than it announced: grow instead of failing (the only allocation here).
    if (voiceBuffer.size() < (size_t) n)
    {
        voiceBuffer.resize ((size_t) n, 0.0f);
        wetLeft.resize ((size_t) n, 0.0f);
        wetRight.resize ((size_t) n, 0.0f);
    }
    if (referenceBuffer.getNumChannels() != 2 || referenceBuffer.getNumSamples() < n)
        referenceBuffer.setSize (2, n, false, true, true);

    voice.settings = buildArticulationSettings();
    updateBreathAndVibrato();

    // Render the voice piecewise so every event acts at its own sample.
    int q = 0;
    for (const auto event : midiMessages)
    {
        const int p = std::clamp (event.samplePosition, 0, n);
        if (p > q)
        {
            renderVoice (q, p);
            q = p;
        }
        dispatch (event.data, event.numBytes);
    }
    if (q < n)
        renderVoice (q, n);

    // The room, with the dry path scaled so the overall loudness holds as "room" changes.
    const float room = roomValue->load();
    if (room != reverbRoom)
    {
        reverb.update ({roomDecaySeconds, roomDampingHz, roomPreDelayMs, room});
        reverbRoom = room;
    }

    const float twiceRoom = 2.0f * room;
    const float dryGain = std::sqrt (6.31f / (5.31f * twiceRoom * twiceRoom + 1.0f));
    bool voiceSilent = true;
    for (int i = 0; i < n; ++i)
    {
        voiceBuffer[(size_t) i] *= dryGain;
        voiceSilent = voiceSilent && voiceBuffer[(size_t) i] == 0.0f;
    }

    // Silence into a room whose memory is all zeros gives exact zeros and leaves the memory as it is,
    // so the network can be skipped without changing a single output sample.
    reverbSilentSamples = voiceSilent ? reverbSilentSamples + n : 0;
    if (voiceSilent && reverbSilentSamples >= reverbDecayedAfterSamples + n)
    {
        std::fill_n (wetLeft.begin(), n, 0.0f);
        std::fill_n (wetRight.begin(), n, 0.0f);
    }
    else
    {
        reverb.process (voiceBuffer.data(), wetLeft.data(), wetRight.data(), n);
    }

    masterGain.setTargetValue (decibelsToGain (levelValue->load()));
    referenceGain.setTargetValue (decibelsToGain (refLevelValue->load()));

    referenceBuffer.clear();
    pullReference (n, r);

    // The A-B loop jumps back once playback has passed B; the jump sounds from the next block on.
    if (demoState.load() == 0 && loopEnabled.load() && transport.isPlaying())
    {
        const double a = loopStart.load();
        const double b = loopEnd.load();
        if (b > a + shortestLoopSeconds && transport.getCurrentPosition() >= b)
            transport.setPosition (a);
    }

    const float* refLeft = referenceBuffer.getReadPointer (0);
    const float* refRight = referenceBuffer.getReadPointer (1);
    float* outLeft = c >= 1 ? buffer.getWritePointer (0) : nullptr;
    float* outRight = c >= 2 ? buffer.getWritePointer (1) : nullptr;

    int synthCount = synthRingCount.load (std::memory_order_relaxed);
    int referenceCount = referenceRingCount.load (std::memory_order_relaxed);

    for (int i = 0; i < n; ++i)
    {
        const auto k = (size_t) i;
        const float h = masterGain.getNextValue();
        const float sL = h * wetLeft[k];
        const float sR = h * wetRight[k];

        const float g = referenceGain.getNextValue();
        const float rL = g * refLeft[i];
        const float rR = g * refRight[i];

        const float sM = (sL + sR) * 0.5f;
        synthRing[(size_t) (synthCount & ringMask)].store (sM, std::memory_order_relaxed);
        synthCount = (int) ((unsigned int) synthCount + 1u);
        synthRingCount.store (synthCount, std::memory_order_release);

        const float rM = (rL + rR) * 0.5f;
        referenceRing[(size_t) (referenceCount & ringMask)].store (rM, std::memory_order_relaxed);
        referenceCount = (int) ((unsigned int) referenceCount + 1u);
        referenceRingCount.store (referenceCount, std::memory_order_release);

        if (outRight != nullptr)
        {
            outLeft[i] = rL + sL;
            outRight[i] = rR + sR;
        }
        else if (outLeft != nullptr)
        {
            outLeft[i] = rM + sM;
        }
    }
}

void TolvoProcessor::pullReference (int numSamples, int keep)
{
    if (transportPrepared)
    {
        const juce::AudioSourceChannelInfo info (&referenceBuffer, 0, numSamples);
        transport.getNextAudioBlock (info);
    }

    switch (std::exchange (pendingTransportAction, TransportAction::none))
    {
        case TransportAction::stopWithFade:
        {
            const int fade = std::min (stopFadeSamples, numSamples);
            for (int ch = 0; ch < referenceBuffer.getNumChannels(); ++ch)
            {
                referenceBuffer.applyGainRamp (ch, 0, fade, 1.0f, 0.0f);
                referenceBuffer.clear (ch, fade, numSamples - fade);
            }
            stopTransportWithoutWaiting();
            break;
        }
        case TransportAction::stopAtSegmentEnd:
            stopTransportWithoutWaiting();
            break;
        case TransportAction::restartSegment:
            transport.setPosition (demoStartSeconds);
            transport.start();
            break;
        case TransportAction::none:
            break;
    }

    if (keep < numSamples)
        for (int ch = 0; ch < referenceBuffer.getNumChannels(); ++ch)
            referenceBuffer.clear (ch, keep, numSamples - keep);
}

void TolvoProcessor::stopTransportWithoutWaiting()
{
    // The framework's stop waits for the transport's next block call to acknowledge it, and that call
    // comes from this very thread. Instead the transport is stopped the way the end of a recording
    // stops it: moved past the end, asked for an empty block (which notices the end and stops at
    // once), then put back where it was.
    if (!transportPrepared || !transport.isPlaying())
        return;

    const auto resumeAt = transport.getNextReadPosition();
    transport.setNextReadPosition (transport.getTotalLength() * 2 + 1000000);
    const juce::AudioSourceChannelInfo empty (&referenceBuffer, 0, 0);
    transport.getNextAudioBlock (empty);
    transport.setNextReadPosition (resumeAt);
}

void TolvoProcessor::restoreArticulation()
{
    modWheel.exchange (savedArticulation.modWheel);
    articulationType.exchange (savedArticulation.articulationType);
    autoVibrato.exchange (savedArticulation.autoVibrato);
    fastVibrato.exchange (savedArticulation.fastVibrato);
    trillInterval.exchange (savedArticulation.trillInterval);
    trillContinuous.exchange (savedArticulation.trillContinuous);
}

void TolvoProcessor::addDemoMessage (juce::MidiBuffer& midi, const std::array<std::uint8_t, 3>& message,
                                     int position)
{
    midi.addEvent (message.data(), (int) message.size(), position);
}

int TolvoProcessor::runDemo (juce::MidiBuffer& midi, int numSamples)
{
    const int command = demoCommand.exchange (0);
    int state = demoState.load();

    if (command == 1 && state == 0)
    {
        savedArticulation = {modWheel.load(),    articulationType.load(), autoVibrato.load(),
                             fastVibrato.load(), trillInterval.load(),    trillContinuous.load()};

        // The segment is A to B; without a real loop between them, the whole recording.
        demoStartSeconds = loopStart.load();
        demoEndSeconds = loopEnd.load();
        if (demoStartSeconds + shortestLoopSeconds > demoEndSeconds)
        {
            demoStartSeconds = 0.0;
            demoEndSeconds = transport.getLengthInSeconds();
        }
        demoLengthSamples = std::max<std::int64_t> (
            1, (std::int64_t) ((demoEndSeconds - demoStartSeconds) * currentSampleRate.load()));

        transport.setPosition (demoStartSeconds);
        transport.start();
        demoPosition = 0;
        state = 1;
        demoState.store (state);
    }
    else if (command == 2 && state != 0)
    {
        pendingTransportAction = TransportAction::stopWithFade;
        addDemoMessage (midi, allNotesOff, 0);
        restoreArticulation();
        state = 0;
        demoState.store (state);
    }

    if (state == 0)
        return numSamples;

    const std::int64_t p = demoPosition;
    const std::int64_t length = demoLengthSamples;
    const std::int64_t e = p + numSamples;

    // First the segment of the recording, then the recording falls silent for the answer.
    int keep = 0;
    if (p < length)
    {
        keep = (int) std::min<std::int64_t> (numSamples, length - p);
        if (e >= length)
            pendingTransportAction = TransportAction::stopAtSegmentEnd;
    }

    // The answer: each event keeps its distance from the segment's start, counted from its end.
    const double rate = currentSampleRate.load();
    for (const auto& event : demoPhrase)
    {
        const double t = event.timeSeconds;
        if (t > 0.0 && (t < demoStartSeconds || t > demoEndSeconds))
            continue;
        const auto offset = t > 0.0 ? (std::int64_t) ((t - demoStartSeconds) * rate) : 0;
        const auto due = length + offset;
        if (due >= p && due < e)
            addDemoMessage (midi, event.message(), (int) (due - p));
    }

    demoPosition = e;

    if (e > 2 * length)
    {
        addDemoMessage (midi, allNotesOff, 0);
        if (loopEnabled.load())
        {
            // Restarted once this block's audio is pulled, so the repeat begins exactly at A.
            pendingTransportAction = TransportAction::restartSegment;
            demoPosition = 0;
            demoState.store (1);
        }
        else
        {
            restoreArticulation();
            demoState.store (0);
        }
    }
    else
    {
        demoState.store (e >= length ? 2 : 1);
    }

    return keep;
}
