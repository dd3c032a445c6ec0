/*
 * Carries a take from the chosen file to its closing. `startTo` has the instrument open the file,
 * then notes the path in the settings and starts the timer; each tick refreshes the status or, on
 * a write problem, ends the take through `stop`. The instrument is looked up afresh in each
 * method, never stored, because it can be replaced or gone between calls.
 */
#include "app/RecordingControl.h"

#include "app/SettingsStore.h"
#include "editor/FileDialog.h"
#include "editor/TimeFormat.h"
#include "processor/TolvoProcessor.h"

RecordingControl::RecordingControl (std::function<TolvoProcessor*()> processorOfTheMoment,
                                    juce::PropertySet* settingsToUse, std::function<void()> statusChanged)
    : processor (std::move (processorOfTheMoment)), settings (settingsToUse),
      changed (std::move (statusChanged))
{
}

RecordingControl::~RecordingControl()
{
    stopTimer();
    // Turns the weak reference held by an open chooser to null, so a file picked later is ignored.
    masterReference.clear();
}

bool RecordingControl::isRecording() const
{
    const auto* instrument = processor();
    return instrument != nullptr && instrument->outputRecorder.isRecording();
}

void RecordingControl::chooseFile()
{
    FileDialog::launch (
        settings, {"Record to file", FileDialog::Kind::saveFile, "take", "*.wav", "Tolvo take.wav", ".wav"},
        [control = juce::WeakReference<RecordingControl> (this)] (const juce::File& chosen)
        {
            if (control != nullptr)
                control->startTo (chosen);
        });
}

// "solo.mp3" becomes "solo.wav", while "solo.WAV" stays as it is, since the extension check
// ignores case.
bool RecordingControl::startTo (const juce::File& chosen)
{
    auto* instrument = processor();
    if (instrument == nullptr)
        return false;

    // The file is WAV whatever it was called.
    const auto take = chosen.hasFileExtension ("wav") ? chosen : chosen.withFileExtension ("wav");
    juce::String problem;
    // A refused start returns before `file`, the settings key or the timer is touched, so there is
    // nothing to undo.
    if (!instrument->startRecording (take, problem))
    {
        juce::AlertWindow::showMessageBoxAsync (
            juce::MessageBoxIconType::WarningIcon, "Recording not started",
            "Cannot record to " + take.getFullPathName() + ": " + problem);
        return false;
    }
    file = take;
    // Kept on the disk at once: if the program dies before the take is closed, the next start mends it.
    if (settings != nullptr)
    {
        settings->setValue (unclosedTakeKey, take.getFullPathName());
        // Setting the value alone may leave the write to the store's delay; this call writes now.
        // Any other kind of property set saves in its own way.
        if (auto* store = dynamic_cast<SettingsStore*> (settings))
            store->saveIfNeeded();
    }
    // Four ticks a second keep the elapsed seconds current.
    startTimerHz (4);
    changed();
    return true;
}

void RecordingControl::stop()
{
    if (auto* instrument = processor())
    {
        // The length is read before the recorder stops, while the take is still open.
        const double seconds = instrument->outputRecorder.recordedSeconds();
        instrument->outputRecorder.stop();
        lastMessage = "Recorded " + formatTime (seconds) + " to " + file.getFullPathName() + ".";
    }
    // From here on the steps run without an instrument too, so neither the key nor the timer is
    // left behind.
    if (settings != nullptr)
        settings->removeValue (unclosedTakeKey);
    stopTimer();
    changed();
}

void RecordingControl::stopAndSay()
{
    stop();
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, "Recording saved",
                                            lastMessage);
}

juce::String RecordingControl::statusText() const
{
    const auto* instrument = processor();
    if (instrument == nullptr || !instrument->outputRecorder.isRecording())
        return {};
    return "Recording " + formatTime (instrument->outputRecorder.recordedSeconds()) + " to " +
           file.getFileName();
}

// While recording: the elapsed time, and a failed write ends the recording with a message.
void RecordingControl::timerCallback()
{
    auto* instrument = processor();
    if (instrument == nullptr)
        return;
    if (const auto problem = instrument->outputRecorder.takeProblem(); problem.isNotEmpty())
    {
        // Stopping first closes the take and ends the timer before the message appears; `file`
        // keeps its value for the text.
        stop();
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Recording stopped",
                                                file.getFileName() + " keeps what was recorded until " +
                                                    "then, but " + problem + ".");
        return;
    }
    changed();
}
