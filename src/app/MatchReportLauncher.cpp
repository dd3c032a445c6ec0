/*
 * Takes a match report from the folder question to the final message, in asynchronous steps:
 * chooseFolder() leads to start(), which runs a MatchReportTask, whose end reaches show(). Each
 * callback that needs the launcher holds a weak reference and checks it, since the launcher may be
 * gone by the time a dialog, task or browser answers. One task is kept at a time and stays owned
 * here until the next start or destruction.
 */
#include "app/MatchReportLauncher.h"

#include "editor/FileDialog.h"
#include "processor/TolvoProcessor.h"

MatchReportLauncher::MatchReportLauncher (std::function<TolvoProcessor*()> processorOfTheMoment,
                                          juce::PropertySet* settingsToUse)
    : processor (std::move (processorOfTheMoment)), settings (settingsToUse)
{
}

MatchReportLauncher::~MatchReportLauncher()
{
    // Makes the weak references held by pending callbacks read null before the members are
    // destroyed, so a late answer does nothing.
    masterReference.clear();
}

void MatchReportLauncher::chooseFolder()
{
    FileDialog::launch (
        settings,
        {"Choose a folder for the match report", FileDialog::Kind::chooseFolder, "report", "*", {}, {}},
        [launcher = juce::WeakReference<MatchReportLauncher> (this)] (const juce::File& folder)
        {
            // Anything that is not an existing directory, such as the empty file of a cancelled
            // dialog, starts nothing.
            if (launcher != nullptr && folder.isDirectory())
                launcher->start (folder);
        });
}

bool MatchReportLauncher::start (const juce::File& folder, MatchReportTask::Finished finished)
{
    auto* instrument = processor();
    // Replacing a running task would destroy it and stop its thread, so a second start is turned
    // down until the first has ended.
    if (instrument == nullptr || (report != nullptr && report->isThreadRunning()))
        return false;
    auto request = MatchReportTask::requestFor (*instrument, folder);
    if (!request.has_value())
        return false;
    // A caller that passes its own callback receives the outcome instead, and show() is not
    // called.
    if (!finished)
        finished = [launcher = juce::WeakReference<MatchReportLauncher> (this)] (const auto& outcome)
        {
            if (launcher != nullptr)
                launcher->show (outcome);
        };
    report = std::make_unique<MatchReportTask> (std::move (*request), std::move (finished));
    report->launchThread();
    return true;
}

void MatchReportLauncher::show (const std::optional<MatchOutcome>& outcome)
{
    // No outcome means the run was cancelled, which needs no message.
    if (!outcome.has_value())
        return;
    if (!outcome->error.empty())
    {
        MatchReportTask::showOutcome (outcome);
        return;
    }

    // Copied because the outcome is only a reference here, while the callbacks below use the page
    // after this method has returned.
    const auto page = outcome->reportPage;
    documents.open (page,
                    [launcher = juce::WeakReference<MatchReportLauncher> (this), page] (bool opened)
                    {
                        if (launcher == nullptr)
                            return;
                        // Stored before the box opens, so message() gives the same text that the
                        // box shows.
                        launcher->reportMessage =
                            "The match report is " + page.getFullPathName() + ".\n" +
                            (opened ? juce::String ("It opens in your browser.")
                                    : juce::String ("No browser could be started to show it: open the "
                                                    "file from your browser or file manager."));
                        juce::AlertWindow::showAsync (
                            juce::MessageBoxOptions()
                                .withIconType (juce::MessageBoxIconType::InfoIcon)
                                .withTitle ("Match report")
                                .withMessage (launcher->reportMessage)
                                .withButton ("Copy path")
                                .withButton ("Open folder")
                                .withButton ("Close"),
                            [launcher, page] (int button)
                            {
                                // Copying needs only the captured path and works even after the
                                // launcher is gone; opening the folder uses its opener and so
                                // needs it alive. Any other result just closes the box.
                                if (button == 1)
                                    juce::SystemClipboard::copyTextToClipboard (page.getFullPathName());
                                else if (button == 2 && launcher != nullptr)
                                    launcher->documents.open (page.getParentDirectory(), {});
                            });
                    });
}
