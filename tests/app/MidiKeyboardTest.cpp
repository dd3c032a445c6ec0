// The built application on a Linux machine with a sound card and a MIDI keyboard, as a player sets it
// up: the audio settings list the keyboard's MIDI input and an output, straight to the card through ALSA
// or through a JACK server; the player chooses them, and what the keyboard plays sounds there at the
// instrument's pitch. Runs on the sound machine (tests/app/sound-machine), whose loopback card records
// what is played into it and whose virtual MIDI card stands for the keyboard: raw MIDI written to it
// arrives at its sequencer port.

#include "AlsaRecorder.h"
#include "AppProcess.h"
#include "JackRecorder.h"
#include "JackServer.h"
#include "PitchEstimate.h"
#include "SignalMeasures.h"
#include "TestFolder.h"
#include "XSession.h"
#include "XvfbServer.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <juce_audio_devices/juce_audio_devices.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

namespace
{
// The sound machine's cards: the loopback card's first device plays, its second records what was
// played; the virtual MIDI card's one port is the keyboard. The settings list the card's two devices
// under its name and ALSA's description, numbered in the card's order, so the first is device 0.
constexpr auto loopbackOutputPrefix = "Loopback, Loopback PCM; Direct hardware device";
constexpr auto loopbackCapture = "plughw:Loopback,1";
constexpr auto keyboardRawMidi = "hw:VirMIDI,0";
constexpr auto keyboardPortName = "VirMIDI 1-0";
constexpr unsigned int rate = 48000;
static_assert (JackServer::sampleRate == (int) rate);
// The machine emulates its processor, and the X server, JACK and the instrument read their files from
// the host's: each may take many times longer to start than on real hardware.
constexpr std::chrono::seconds startTimeout{120};

// The RMS of the part of the recording from `fromSeconds`, as much of `seconds` as it holds.
double rms (const std::vector<float>& samples, double fromSeconds, double seconds)
{
    const auto from = std::min (samples.size(), (size_t) (fromSeconds * rate));
    const auto to = std::min (samples.size(), from + (size_t) (seconds * rate));
    return SignalMeasures::rms (samples.data() + from, to - from);
}

double decibels (double ratio)
{
    return 20.0 * std::log10 (std::max (ratio, 1e-12));
}

// The MIDI keyboard: bytes written to the virtual card's raw MIDI device, as a keyboard's cable
// delivers them.
class MidiKeyboard
{
public:
    MidiKeyboard()
    {
        if (snd_rawmidi_open (nullptr, &output, keyboardRawMidi, 0) < 0)
            output = nullptr;
    }
    ~MidiKeyboard()
    {
        if (output != nullptr)
            snd_rawmidi_close (output);
    }
    MidiKeyboard (const MidiKeyboard&) = delete;
    MidiKeyboard& operator= (const MidiKeyboard&) = delete;

    bool connected() const { return output != nullptr; }

    bool send (std::initializer_list<unsigned char> bytes)
    {
        const std::vector<unsigned char> message (bytes);
        return snd_rawmidi_write (output, message.data(), message.size()) == (ssize_t) message.size() &&
               snd_rawmidi_drain (output) == 0;
    }

private:
    snd_rawmidi_t* output = nullptr;
};

// Where the instrument plays: straight into the card through ALSA, or into a JACK server.
enum class Route
{
    alsa,
    jack
};

// The settings file as the audio settings leave it when the player picks the device type, its output
// and the keyboard's input.
juce::String settingsChoosing (const juce::String& deviceType, const juce::String& outputName,
                               const juce::String& inputName, const juce::MidiDeviceInfo& keyboardInput)
{
    auto setup = std::make_unique<juce::XmlElement> ("DEVICESETUP");
    setup->setAttribute ("deviceType", deviceType);
    setup->setAttribute ("audioOutputDeviceName", outputName);
    setup->setAttribute ("audioInputDeviceName", inputName);
    setup->setAttribute ("audioDeviceRate", (double) rate);
    setup->setAttribute ("audioDeviceBufferSize", 512);
    auto* midi = setup->createNewChildElement ("MIDIINPUT");
    midi->setAttribute ("name", keyboardInput.name);
    midi->setAttribute ("identifier", keyboardInput.identifier);

    juce::XmlElement properties ("PROPERTIES");
    auto* value = properties.createNewChildElement ("VALUE");
    value->setAttribute ("name", "audioSetup");
    value->addChildElement (setup.release());
    return properties.toString();
}

// Waits until the recording is that long (a minute at most). The test keeps time by the recording, not
// the clock: a JACK server without a card runs its graph only as fast as a busy, emulated machine lets it,
// and a note held for two seconds means two seconds of sound.
bool reaches (const MemoryRecording& recording, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes (1);
    while (recording.recordedSamples() < (size_t) (seconds * rate))
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return true;
}

class MidiKeyboardTest : public ::testing::TestWithParam<Route>
{
};
} // namespace

TEST_P (MidiKeyboardTest, NotesFromTheListedMidiInputSoundAtTheirPitch)
{
    // What the audio settings list: the framework's own ALSA device list and MIDI input list.
    std::unique_ptr<juce::AudioIODeviceType> alsa (juce::AudioIODeviceType::createAudioIODeviceType_ALSA());
    ASSERT_NE (alsa, nullptr);
    alsa->scanForDevices();
    const auto outputs = alsa->getDeviceNames (false);
    const auto loopbackOutput =
        std::find_if (outputs.begin(), outputs.end(),
                      [] (const auto& name) { return name.startsWith (loopbackOutputPrefix); });
    ASSERT_NE (loopbackOutput, outputs.end()) << "outputs listed: " << outputs.joinIntoString (" | ");
    const auto inputs = juce::MidiInput::getAvailableDevices();
    const auto keyboardPort = std::find_if (inputs.begin(), inputs.end(),
                                            [] (const auto& d) { return d.name == keyboardPortName; });
    ASSERT_NE (keyboardPort, inputs.end()) << "the keyboard's MIDI input is not listed";

    XvfbServer server (startTimeout);
    ASSERT_FALSE (server.display().empty());
    XSession x (server.display());
    x.internCloseProtocolAtoms();
    XSession::tolerateProtocolErrors();

    const auto home = uniqueTemporaryPath ("tolvo-keyboard-home");
    ASSERT_TRUE (home.getChildFile ("config/Tolvo").createDirectory());
    const auto settings = home.getChildFile ("config/Tolvo/Tolvo.settings");
    std::optional<JackServer> jack;
    std::vector<std::string> environment;
    if (GetParam() == Route::jack)
    {
        jack.emplace (startTimeout);
        ASSERT_TRUE (jack->running()) << "jackd -d dummy did not start";
        environment.push_back ("JACK_DEFAULT_SERVER=" + jack->name());
        ASSERT_TRUE (settings.replaceWithText (settingsChoosing ("JACK", "system", "system", *keyboardPort)));
    }
    else
    {
        ASSERT_TRUE (
            settings.replaceWithText (settingsChoosing ("ALSA", *loopbackOutput, "", *keyboardPort)));
    }

    AppProcess app (TOLVO_STANDALONE_PATH, home.getFullPathName().toStdString(), server.display(),
                    environment);
    const auto window =
        x.waitForWindow ("Tolvo", app.id(), (int) std::chrono::milliseconds (startTimeout).count());
    ASSERT_NE (window, 0ul);

    // The recorder starts once the instrument plays, so the card runs at the instrument's rate.
    std::this_thread::sleep_for (std::chrono::seconds (2));
    std::optional<AlsaRecorder> cardRecorder;
    std::optional<JackRecorder> jackRecorder;
    MemoryRecording* recorder = nullptr;
    if (GetParam() == Route::jack)
    {
        jackRecorder.emplace (jack->name(), 20.0);
        ASSERT_TRUE (jackRecorder->connected());
        ASSERT_TRUE (jackRecorder->connectFrom ("Tolvo:out_1", 30000))
            << "the instrument offers no JACK output";
        recorder = &*jackRecorder;
    }
    else
    {
        cardRecorder.emplace (loopbackCapture, rate, 20.0);
        ASSERT_EQ (cardRecorder->error(), "");
        recorder = &*cardRecorder;
    }
    MidiKeyboard keyboard;
    ASSERT_TRUE (keyboard.connected()) << "cannot open " << keyboardRawMidi;

    // Nothing sounds before a key goes down.
    ASSERT_TRUE (reaches (*recorder, 0.5)) << "nothing was recorded";
    const auto before = recorder->recording();
    EXPECT_LT (rms (before, 0.0, 1.0), 1e-4);

    // A4 held for two seconds with the mod wheel full, then a second at a quarter of the wheel, then
    // released: breath is the mod wheel times the expression, so the same input's controller moves
    // the level. The bare voice would fall 14 dB; the room, at its default, still rings with the louder
    // breath half a second on, so a few decibels show that the controller arrived.
    recorder->restart();
    ASSERT_TRUE (keyboard.send ({0xB0, 1, 127}));
    ASSERT_TRUE (keyboard.send ({0x90, 69, 100}));
    const auto keyDown = recorder->recordedSamples();
    ASSERT_TRUE (reaches (*recorder, 2.0));
    ASSERT_TRUE (keyboard.send ({0xB0, 1, 32}));
    ASSERT_TRUE (reaches (*recorder, 3.0));
    ASSERT_TRUE (keyboard.send ({0x80, 69, 0}));
    ASSERT_TRUE (reaches (*recorder, 5.0)) << "recorded only " << recorder->recordedSamples() << " samples";
    const auto take = recorder->recording();

    const auto start = std::find_if (take.begin(), take.end(), [] (float s) { return std::abs (s) > 1e-3f; });
    const double latency = ((double) (start - take.begin()) - (double) keyDown) / rate;
    const double full = rms (take, 0.8, 0.8), quarter = rms (take, 2.5, 0.4), released = rms (take, 4.5, 0.5);
    const auto middle = std::vector<float> (take.begin() + (std::ptrdiff_t) (0.8 * rate),
                                            take.begin() + (std::ptrdiff_t) (1.3 * rate));
    const double pitch = autocorrelationPitch (middle.data(), (int) middle.size(), rate);
    std::cout << (GetParam() == Route::jack ? "JACK" : "ALSA") << " take: " << take.size()
              << " samples; sound " << latency * 1000.0 << " ms after the key; full wheel RMS " << full
              << " at " << pitch << " Hz; quarter wheel " << decibels (quarter / full) << " dB; released "
              << decibels (released / full) << " dB" << std::endl;

    EXPECT_LT (latency, 0.5) << "the key took too long to sound";
    EXPECT_GT (full, 0.005) << "no sound was recorded";
    EXPECT_NEAR (pitch, 446.0, 446.0 * 0.015) << "A4 with the default tuning of 446 Hz";
    EXPECT_LT (decibels (quarter / full), -3.0) << "the mod wheel did not take the level down";
    EXPECT_LT (decibels (released / full), -30.0) << "the note did not end with its key";

    x.requestClose (window);
    int status = -1;
    EXPECT_TRUE (app.waitForExit (30000, status));
    EXPECT_EQ (status, 0);
    home.deleteRecursively();
}

INSTANTIATE_TEST_SUITE_P (Routes, MidiKeyboardTest, ::testing::Values (Route::alsa, Route::jack),
                          [] (const ::testing::TestParamInfo<Route>& route)
                          { return route.param == Route::jack ? "Jack" : "Alsa"; });
