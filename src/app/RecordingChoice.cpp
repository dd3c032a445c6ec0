/*
 * The chooser's callback looks up the processor only once a file is picked, then hands both to
 * `use`, whose result decides whether the next step runs.
 */
#include "app/RecordingChoice.h"

#include "editor/FileDialog.h"
#include "editor/ProcessorControls.h"

void RecordingChoice::chooseThen (juce::PropertySet* settings, const juce::String& patterns,
                                  std::function<TolvoProcessor*()> processorOfTheMoment, std::function<void()> next)
{
    FileDialog::launch (settings,
                        {"Choose a recording of your instrument", FileDialog::Kind::openFile, "recording", patterns, {}, {}},
                        [processorOfTheMoment = std::move (processorOfTheMoment),
                         next = std::move (next)] (const juce::File& file)
                        {
                            // The dialog may outlive the window, or a reset the processor.
                            auto* instrument = processorOfTheMoment();
                            // With no instrument left the choice is dropped silently: no message,
                            // and `next` does not run.
                            if (instrument == nullptr)
                                return;
                            // This wrapper lives only for the one load, so nothing keeps a pointer
                            // to the processor after the callback returns.
                            ProcessorControls reference (*instrument);
                            if (use (reference, file))
                                next();
                        });
}

bool RecordingChoice::use (ReferenceControls& reference, const juce::File& file)
{
    juce::String reason;
    // `reason` is read only when the load fails.
    if (reference.loadReference (file, &reason))
        return true;
    // The box is asynchronous, so false reaches the caller while the message is still open.
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Recording not used",
                                            file.getFileName() + " cannot be used: " + reason + ".");
    return false;
}
