/*
 * Starts one fit at a time and turns an accepted result into an undo step. `start` builds a
 * request from the current instrument and launches a FitTask; when that ends, the default callback
 * shows the figures, and the player's choice leads to `apply`, which looks the instrument up
 * again.
 */
#include "app/FitLauncher.h"

#include "app/FitChange.h"
#include "processor/TolvoProcessor.h"

FitLauncher::FitLauncher (std::function<TolvoProcessor*()> processorOfTheMoment,
                          juce::UndoManager& undoHistory)
    : processor (std::move (processorOfTheMoment)), history (undoHistory)
{
}

FitLauncher::~FitLauncher()
{
    masterReference.clear();
}

bool FitLauncher::start (FitTask::Finished finished)
{
    const auto* instrument = processor();
    if (instrument == nullptr || (run != nullptr && run->isThreadRunning()))
        return false;
    auto request = FitTask::requestFor (*instrument);
    if (!request.has_value())
        return false;
    if (!finished)
        finished = [launcher = juce::WeakReference<FitLauncher> (this)] (const auto& outcome)
        {
            FitTask::showOutcome (outcome,
                                  [launcher] (const fit::FitOutcome& fitted)
                                  {
                                      // The dialog may outlive the window.
                                      if (launcher != nullptr)
                                          launcher->apply (fitted);
                                  });
        };
    // Replaces the earlier task, whose thread the test above found stopped.
    run = std::make_unique<FitTask> (std::move (*request), std::move (finished));
    run->launchThread();
    return true;
}

bool FitLauncher::apply (const fit::FitOutcome& outcome)
{
    auto* instrument = processor();
    if (instrument == nullptr || !outcome.error.empty())
        return false;
    juce::String reason;
    if (auto change = FitChange::apply (*instrument, outcome.tone, &reason))
    {
        // A transaction of its own keeps the fit from being undone together with earlier edits.
        // `perform` takes ownership of the released step and runs it at once, which sets the same
        // sound a second time.
        history.beginNewTransaction ("Fit");
        history.perform (change.release());
        return true;
    }
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Fit not applied",
                                            "The fitted profile was refused: " + reason +
                                                ". Nothing was changed.");
    return false;
}
