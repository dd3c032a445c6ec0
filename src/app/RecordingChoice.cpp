#include "app/RecordingChoice.h"

#include "editor/FileDialog.h"
#include "processor/TolvoProcessor.h"

void RecordingChoice::chooseThen (juce::PropertySet* settings, TolvoProcessor& processor,
                                  std::function<TolvoProcessor*()> processorOfTheMoment,
                                  std::function<void()> next)
{
    FileDialog::launch (settings,
                        {"Choose a recording of your instrument",
                         FileDialog::Kind::openFile,
                         "recording",
                         processor.formatManager.getWildcardForAllFormats(),
                         {},
                         {}},
                        [processorOfTheMoment = std::move (processorOfTheMoment),
                         next = std::move (next)] (const juce::File& file)
                        {
                            // The dialog may outlive the window, or a reset the processor.
                            if (auto* instrument = processorOfTheMoment();
                                instrument != nullptr && use (*instrument, file))
                                next();
                        });
}

bool RecordingChoice::use (TolvoProcessor& processor, const juce::File& file)
{
    juce::String reason;
    if (processor.loadReference (file, &reason))
        return true;
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Recording not used",
                                            file.getFileName() + " cannot be used: " + reason + ".");
    return false;
}
