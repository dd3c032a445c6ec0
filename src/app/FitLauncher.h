#pragma once

// Tools > "Fit to recording...": the fit of the loaded recording runs behind a progress window, and its
// end shows the figures with the choice to apply the fit or keep the sound. An applied fit is one step
// of the window's undo history. Message thread only.

#include "app/FitTask.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <memory>

class TolvoProcessor;

class FitLauncher
{
public:
    // `processor` gives the instrument of the moment, or null; the history must outlive the launcher.
    FitLauncher (std::function<TolvoProcessor*()> processor, juce::UndoManager& history);
    ~FitLauncher();

    // By default the end shows the figures with the choice to apply the fit. False when there is no
    // recording, or a fit is still running.
    bool start (FitTask::Finished finished = {});

    // The fit's profile with the settings it found, one step of the history; a profile the processor
    // refuses changes nothing and says why in a message box.
    bool apply (const fit::FitOutcome& outcome);

    // The fit under way or last run, if any.
    const FitTask* task() const { return run.get(); }

private:
    std::function<TolvoProcessor*()> processor;
    juce::UndoManager& history;
    std::unique_ptr<FitTask> run;
    juce::WeakReference<FitLauncher>::Master masterReference;
    friend class juce::WeakReference<FitLauncher>;

    JUCE_DECLARE_NON_COPYABLE (FitLauncher)
};
