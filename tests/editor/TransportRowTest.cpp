// The transport row working the reference player and the demo through the processor: the chosen
// recording shows its name and sets the position range, Play and Pause drive the transport, Set A and
// Set B take its position, the loop switch and the demo button post to the processor, and the timer
// keeps the position, the time text and the two button texts in step with what the audio thread did.

#include "RecordingFixtures.h"
#include "EditorProbe.h"
#include "TestFolder.h"
#include "spectrum/Palette.h"

#include <atomic>
#include <thread>
#include <vector>

namespace
{
// Three seconds of a quiet sine at 48 kHz.
bool writeRecording (const juce::File& file, double seconds = 3.0)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 48000.0, 1, 16, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    juce::AudioBuffer<float> audio (1, (int) (seconds * 48000.0));
    for (int i = 0; i < audio.getNumSamples(); ++i)
        audio.setSample (0, i, 0.1f * (float) std::sin (i * 0.05));
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

// Lets the message loop run until `done` holds or five seconds pass: a loaded machine only waits longer.
template <typename Predicate>
bool dispatchUntil (Predicate done)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;
    while (!done() && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    return done();
}

class TransportRow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = uniqueTemporaryPath ("tolvo-transport-row");
        ASSERT_TRUE (folder.createDirectory());
        recording = folder.getChildFile ("oboe take.wav");
        ASSERT_TRUE (writeRecording (recording));
        probe.freezeTimer();
    }
    void TearDown() override { folder.deleteRecursively(); }

    void click (const std::string& name)
    {
        probe.button (name).triggerClick();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    // Clicks while an audio thread runs blocks, as the device does: "Pause" waits for its next block.
    void clickWithAudioRunning (const std::string& name)
    {
        std::atomic<bool> running{true};
        std::thread device (
            [this, &running]
            {
                juce::AudioBuffer<float> buffer (2, 512);
                juce::MidiBuffer midi;
                while (running)
                {
                    processor->processBlock (buffer, midi);
                    std::this_thread::sleep_for (std::chrono::milliseconds (2));
                }
            });
        click (name);
        running = false;
        device.join();
    }

    juce::String text (const std::string& name) const { return probe.button (name).getButtonText(); }

    juce::File folder, recording;
    std::unique_ptr<TolvoProcessor> processor = makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    std::unique_ptr<TolvoEditor> editor = std::make_unique<TolvoEditor> (*processor);
    TolvoEditorProbe probe{*editor};
};
} // namespace

// Nothing loaded: the row says so, its slider spans one second, Play cannot start anything.
TEST_F (TransportRow, WithNothingLoadedPlayDoesNothing)
{
    probe.tick();
    EXPECT_EQ (probe.label ("referenceLabel").getText(), "no reference loaded");
    EXPECT_EQ (probe.label ("positionLabel").getText(), "0:00.0 / 0:00.0");
    EXPECT_EQ (probe.slider ("positionSlider").getMaximum(), 1.0);

    click ("playButton");
    EXPECT_FALSE (processor->transport.isPlaying());
    EXPECT_EQ (text ("playButton"), "Play");
}

// A chosen recording shows its name and sets the slider's range; a missing or unreadable choice
// changes nothing.
TEST_F (TransportRow, AChosenRecordingShowsItsNameAndLength)
{
    probe.chooseReference (recording);
    EXPECT_EQ (probe.label ("referenceLabel").getText(), "oboe take.wav");
    EXPECT_NEAR (probe.slider ("positionSlider").getMaximum(), 3.0, 1e-6);
    probe.tick();
    EXPECT_EQ (probe.label ("positionLabel").getText(), "0:00.0 / 0:03.0");

    const auto unreadable = folder.getChildFile ("broken.wav");
    ASSERT_TRUE (unreadable.replaceWithText ("not audio"));
    for (const auto& file : {unreadable, folder.getChildFile ("missing.wav"), juce::File()})
    {
        probe.chooseReference (file);
        EXPECT_EQ (probe.label ("referenceLabel").getText(), "oboe take.wav");
        EXPECT_EQ (processor->referenceName, "oboe take.wav");
        EXPECT_NEAR (probe.slider ("positionSlider").getMaximum(), 3.0, 1e-6);
    }
    // The unreadable file's message box is not this test's concern: it is shown asynchronously, so wait for it.
    auto& modals = *juce::ModalComponentManager::getInstance();
    EXPECT_TRUE (dispatchUntil ([&] { return modals.getNumModalComponents() == 1; }));
    modals.cancelAllModalComponents();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    // A new editor on a processor that already holds a recording shows it from the start.
    TolvoEditor second (*processor);
    TolvoEditorProbe secondProbe (second);
    EXPECT_EQ (secondProbe.label ("referenceLabel").getText(), "oboe take.wav");
    EXPECT_NEAR (secondProbe.slider ("positionSlider").getMaximum(), 3.0, 1e-6);
}

// A recording refused for its header tells the player so in a message box, and changes nothing.
TEST_F (TransportRow, ARefusedRecordingSaysSo)
{
    probe.chooseReference (recording);

    // A WAV header claiming 4096 channels over a few bytes of silence.
    juce::MemoryOutputStream header;
    header.write ("RIFF", 4);
    header.writeInt (36 + 4096);
    header.write ("WAVEfmt ", 8);
    header.writeInt (16);
    header.writeShort (1);
    header.writeShort (4096);
    header.writeInt (48000);
    header.writeInt (48000 * 4096 * 2);
    header.writeShort ((short) (4096 * 2));
    header.writeShort (16);
    header.write ("data", 4);
    header.writeInt (4096);
    header.writeRepeatedByte (0, 4096);
    const auto wide = folder.getChildFile ("wide.wav");
    ASSERT_TRUE (wide.replaceWithData (header.getData(), header.getDataSize()));

    auto& modals = *juce::ModalComponentManager::getInstance();
    ASSERT_EQ (modals.getNumModalComponents(), 0);
    probe.chooseReference (wide);
    EXPECT_EQ (processor->referenceName, "oboe take.wav");
    ASSERT_TRUE (dispatchUntil ([&] { return modals.getNumModalComponents() > 0; }));
    ASSERT_EQ (modals.getNumModalComponents(), 1);
    auto* box = dynamic_cast<juce::AlertWindow*> (modals.getModalComponent (0));
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getName(), "Recording not loaded");
    modals.cancelAllModalComponents();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
}

// Play starts the recording and reads "Pause"; Pause stops it and reads "Play". The timer follows
// the transport when something else stops it.
TEST_F (TransportRow, PlayAndPauseDriveTheTransport)
{
    probe.chooseReference (recording);
    click ("playButton");
    EXPECT_TRUE (processor->transport.isPlaying());
    EXPECT_EQ (text ("playButton"), "Pause");

    clickWithAudioRunning ("playButton");
    EXPECT_FALSE (processor->transport.isPlaying());
    EXPECT_EQ (text ("playButton"), "Play");

    processor->transport.start();
    probe.tick();
    EXPECT_EQ (text ("playButton"), "Pause");
}

// The timer puts the slider and the time text at the transport's position; a change of the slider
// that is not the player's drag never seeks.
TEST_F (TransportRow, TimerShowsThePositionAndOnlyADragSeeks)
{
    probe.chooseReference (recording);
    processor->transport.setPosition (2.5);
    probe.tick();
    EXPECT_NEAR (probe.slider ("positionSlider").getValue(), 2.5, 0.01);
    EXPECT_EQ (probe.label ("positionLabel").getText(), "0:02.5 / 0:03.0");

    probe.slider ("positionSlider").setValue (1.0, juce::sendNotificationSync);
    EXPECT_NEAR (processor->transport.getCurrentPosition(), 2.5, 1e-3);
}

// The player's hand on the position slider seeks, and while it holds the slider the timer leaves it
// where the hand put it, even as the recording moves on.
TEST_F (TransportRow, DraggingThePositionSliderSeeksAndTheTimerWaitsForTheRelease)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "holding the slider needs a window on a display";

    probe.chooseReference (recording);
    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor->setVisible (true);
    auto* peer = editor->getPeer();
    ASSERT_NE (peer, nullptr);

    auto& slider = probe.slider ("positionSlider");
    const auto mouse = [peer] (juce::Point<float> where, juce::ModifierKeys buttons)
    {
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, where, buttons,
                                juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
    };
    const auto bounds = probe.bounds ("positionSlider").toFloat();
    const auto threeQuarters = bounds.getRelativePoint (0.75f, 0.5f);

    mouse (threeQuarters, juce::ModifierKeys::leftButtonModifier);
    ASSERT_TRUE (slider.isMouseButtonDown());
    const double held = slider.getValue();
    EXPECT_GT (held, 1.5);
    EXPECT_NEAR (processor->transport.getCurrentPosition(), held, 0.01);

    // The recording moves on while the hand stays: the slider stays with the hand.
    processor->transport.setPosition (0.25);
    probe.tick();
    EXPECT_EQ (slider.getValue(), held);
    EXPECT_EQ (probe.label ("positionLabel").getText(), "0:00.2 / 0:03.0");

    mouse (threeQuarters, juce::ModifierKeys());
    probe.tick();
    EXPECT_NEAR (slider.getValue(), 0.25, 0.01);
    editor->removeFromDesktop();
}

// Set A and Set B take the transport's position; the loop switch stores its state, and the timer
// leaves the switch to the player.
TEST_F (TransportRow, SetASetBAndTheLoopSwitchStoreIntoTheProcessor)
{
    probe.chooseReference (recording);
    processor->transport.setPosition (1.25);
    click ("setAButton");
    processor->transport.setPosition (2.5);
    click ("setBButton");
    EXPECT_NEAR (processor->loopStart.load(), 1.25, 1e-3);
    EXPECT_NEAR (processor->loopEnd.load(), 2.5, 1e-3);

    // No comparison of the two: B before A is stored as it is.
    processor->transport.setPosition (0.5);
    click ("setBButton");
    EXPECT_NEAR (processor->loopEnd.load(), 0.5, 1e-3);

    click ("loopButton");
    EXPECT_TRUE (processor->loopEnabled.load());
    click ("loopButton");
    EXPECT_FALSE (processor->loopEnabled.load());

    // A restored state may switch the loop: the switch shows what the processor holds.
    processor->loopEnabled = true;
    probe.tick();
    EXPECT_TRUE (probe.button ("loopButton").getToggleState());
}

// The chooser offers every kind of recording the player loads; .ogg and .aiff files were once hidden
// although they loaded when their path was typed.
TEST_F (TransportRow, ChooserOffersEveryRecordingThePlayerLoads)
{
    const juce::WildcardFileFilter filter (probe.referencePatterns(), "*", "recordings");
    const struct
    {
        const char* name;
        recordings::Format format;
    } written[] = {
        {"take.wav", recordings::Format::wav},   {"take.aif", recordings::Format::aiff},
        {"take.aiff", recordings::Format::aiff}, {"take.flac", recordings::Format::flac},
        {"take.ogg", recordings::Format::ogg},
    };
    std::vector<juce::File> files;
    for (const auto& w : written)
    {
        files.push_back (folder.getChildFile (w.name));
        ASSERT_TRUE (recordings::writeSine (files.back(), w.format, 44100.0, 1, 0.5, 440.0)) << w.name;
    }
    files.push_back (folder.getChildFile ("take.mp3"));
    ASSERT_TRUE (juce::File (TOLVO_MP3_FIXTURE).copyFileTo (files.back()));

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName());
        EXPECT_TRUE (filter.isFileSuitable (file)) << probe.referencePatterns();
        probe.chooseReference (file);
        EXPECT_EQ (processor->referenceName, file.getFileName());
    }
    EXPECT_FALSE (filter.isFileSuitable (folder.getChildFile ("notes.txt")));
}

// A state restored while the editor is open shows at the next tick: the recording's name, its length on
// the position slider, the loop switch and the "Settings" sliders. A saved recording that is gone is
// named on the line above the row.
TEST_F (TransportRow, ARestoredSessionShowsInTheRow)
{
    TolvoProcessor source;
    ASSERT_TRUE (source.loadReference (recording));
    source.loopEnabled = true;
    source.vibratoAmount = 1.6f;
    source.trillSpeed = 0.6f;
    juce::MemoryBlock state;
    source.getStateInformation (state);

    processor->setStateInformation (state.getData(), (int) state.getSize());
    probe.tick();
    EXPECT_EQ (probe.label ("referenceLabel").getText(), "oboe take.wav");
    EXPECT_NEAR (probe.slider ("positionSlider").getMaximum(), 3.0, 1e-6);
    EXPECT_TRUE (probe.button ("loopButton").getToggleState());
    EXPECT_NEAR (probe.slider ("Vibrato amount").getValue(), 1.6, 1e-6);
    EXPECT_NEAR (probe.slider ("Trill speed").getValue(), 0.6, 1e-6);

    ASSERT_TRUE (recording.deleteFile());
    auto later = makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    later->setStateInformation (state.getData(), (int) state.getSize());
    TolvoEditor laterEditor (*later);
    TolvoEditorProbe laterProbe (laterEditor);
    EXPECT_EQ (laterProbe.label ("referenceLabel").getText(),
               "Saved recording not loaded: " + recording.getFullPathName() + ": no such file");
    EXPECT_NEAR (laterProbe.slider ("Vibrato amount").getValue(), 1.6, 1e-6);
}

// The demo button posts a start while the demo is idle and a stop while it runs; its text follows the
// demo's state as the audio thread moves it. With no recording it waits and says why, and a click
// changes none of the player's settings.
TEST_F (TransportRow, DemoButtonStartsAndStopsTheDemo)
{
    processor->setNonRealtime (true);
    processor->modWheel = 0.25f;
    processor->articulationType = toInt (AttackType::shortAttack);
    probe.tick();
    EXPECT_FALSE (probe.button ("demoButton").isEnabled());
    EXPECT_EQ (probe.button ("demoButton").getTooltip(),
               "Load a recording first: the demo plays a passage of it, then the instrument answers it");
    click ("demoButton");
    play (*processor, {}, 512);
    probe.tick();
    EXPECT_EQ (processor->modWheel.load(), 0.25f);
    EXPECT_EQ (processor->articulationType.load(), toInt (AttackType::shortAttack));
    EXPECT_EQ (probe.slider ("Mod wheel (CC1)").getValue(), 0.25);

    probe.chooseReference (recording);
    processor->setNonRealtime (true);
    probe.tick();
    EXPECT_EQ (text ("demoButton"), "Ref + synth");

    click ("demoButton");
    EXPECT_EQ (processor->demoCommand.load(), toInt (DemoCommand::start));
    play (*processor, {}, 512);
    EXPECT_EQ (processor->demoState.load(), toInt (DemoState::playingReference));
    probe.tick();
    EXPECT_EQ (text ("demoButton"), "Stop demo");
    EXPECT_EQ (text ("playButton"), "Pause") << "the demo plays the recording";

    click ("demoButton");
    EXPECT_EQ (processor->demoCommand.load(), toInt (DemoCommand::stop));
    play (*processor, {}, 512);
    EXPECT_EQ (processor->demoState.load(), toInt (DemoState::idle));
    probe.tick();
    EXPECT_EQ (text ("demoButton"), "Ref + synth");
    EXPECT_EQ (text ("playButton"), "Play");
}

// A and B are marked on the position slider where the loop points lie, and the span between them is
// tinted while the loop is on: read from the slider's own pixels.
TEST_F (TransportRow, LoopPointsAreMarkedOnThePositionSlider)
{
    probe.chooseReference (recording);
    auto& slider = probe.slider ("positionSlider");
    const auto accent = juce::Colour (palette::accentColour);
    const auto columnHasAccent = [&slider, accent] (const juce::Image& picture, double seconds)
    {
        const int x = juce::roundToInt (slider.getPositionOfValue (seconds));
        int found = 0;
        for (int y = 0; y < picture.getHeight(); ++y)
            found += picture.getPixelAt (x, y) == accent ? 1 : 0;
        return found;
    };
    const auto spanPixel = [&slider] (const juce::Image& picture, double seconds)
    { return picture.getPixelAt (juce::roundToInt (slider.getPositionOfValue (seconds)), slider.getHeight() / 2 - 4); };

    processor->loopStart = 0.75;
    processor->loopEnd = 2.25;
    probe.tick();
    const auto off = slider.createComponentSnapshot (slider.getLocalBounds(), true, 1.0f);
    EXPECT_GE (columnHasAccent (off, 0.75), 10);
    EXPECT_GE (columnHasAccent (off, 2.25), 10);
    EXPECT_EQ (columnHasAccent (off, 1.5), 0);
    EXPECT_EQ (columnHasAccent (off, 2.8), 0);

    processor->loopEnabled = true;
    probe.tick();
    const auto on = slider.createComponentSnapshot (slider.getLocalBounds(), true, 1.0f);
    EXPECT_NE (spanPixel (on, 1.2), spanPixel (off, 1.2)) << "the loop's span is tinted";
    EXPECT_EQ (spanPixel (on, 2.7), spanPixel (off, 2.7)) << "nothing tinted past B";
}

// Where the demo's answer stands, on the row's own line and on the demo button: while the recording is
// listened to the demo waits and says so; once its notes are heard it is ready, with the take's tuning;
// a recording with no notes keeps the demo waiting with the reason, on the line and as the button's
// tooltip. None of it moves anything in the row.
TEST_F (TransportRow, ShowsWhereTheDemosAnswerStands)
{
    juce::WaitableEvent release (true); // stays open once opened
    processor->demoAnswer.setTranscriber (
        [&] (const juce::File& file, const std::function<bool (float)>&)
        {
            release.wait (10000);
            if (file == recording)
                return DemoAnswer::Transcription{{{0.0, {0xb0, 1, 100}, 3},
                                                  {0.5, {0x90, 64, 100}, 3},
                                                  {1.0, {0x80, 64, 0}, 3}},
                                                 441.5f,
                                                 {}};
            return DemoAnswer::Transcription{{}, 0.0f, "only silence in the recording"};
        });
    const std::string rowParts[] = {"loadButton", "playButton", "demoButton", "positionLabel", "positionSlider",
                                    "setAButton", "setBButton", "loopButton", "referenceLabel"};
    std::vector<juce::Rectangle<int>> layout;
    for (const auto& part : rowParts)
        layout.push_back (probe.bounds (part));

    auto& demoButton = probe.button ("demoButton");
    const auto line = [this] { return probe.label ("referenceLabel").getText(); };
    const juce::String listening = juce::String::fromUTF8 ("Listening to the recording\u2026");
    const juce::String dash = juce::String::fromUTF8 ("  \u2014  ");

    probe.chooseReference (recording);
    probe.tick();
    EXPECT_EQ (line(), "oboe take.wav" + dash + listening);
    EXPECT_FALSE (demoButton.isEnabled());
    EXPECT_EQ (demoButton.getTooltip(), listening);

    release.signal();
    ASSERT_TRUE (processor->demoAnswer.waitUntilSettled (10000));
    probe.tick();
    EXPECT_EQ (line(), "oboe take.wav" + dash + "Demo ready: 1 note, heard at A4 = 441.5 Hz (the instrument keeps its own a4)");
    EXPECT_TRUE (demoButton.isEnabled());
    EXPECT_EQ (demoButton.getTooltip(),
               "Plays the passage from A to B of the recording, then the instrument answers it with the same notes");

    const auto silent = folder.getChildFile ("rest.wav");
    ASSERT_TRUE (writeRecording (silent, 1.0));
    probe.chooseReference (silent);
    ASSERT_TRUE (processor->demoAnswer.waitUntilSettled (10000));
    probe.tick();
    EXPECT_EQ (line(), "rest.wav" + dash + "No notes for the demo: only silence in the recording");
    EXPECT_FALSE (demoButton.isEnabled());
    EXPECT_EQ (demoButton.getTooltip(), "No notes for the demo: only silence in the recording");
    EXPECT_EQ (text ("demoButton"), "Ref + synth");

    for (size_t k = 0; k < layout.size(); ++k)
        EXPECT_EQ (probe.bounds (rowParts[k]), layout[k]) << rowParts[k];
}
