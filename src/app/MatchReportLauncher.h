#pragma once

// Tools > "Match report...": once a folder is chosen the match of the loaded recording runs behind a
// progress window; its error is shown in a message box, else its report opens in the browser and a
// message says where it is, whether a browser showed it, with buttons to copy its path or open its
// folder. Message thread only.

#include "app/DocumentOpener.h"
#include "app/MatchReportTask.h"

#include <functional>
#include <memory>
#include <optional>

class TolvoProcessor;

class MatchReportLauncher
{
public:
    // `processor` gives the instrument of the moment, or null; `settings` (may be null) keeps the
    // folder dialog's last folder.
    MatchReportLauncher (std::function<TolvoProcessor*()> processor, juce::PropertySet* settings);
    ~MatchReportLauncher();

    // Asks for the report's folder, then starts.
    void chooseFolder();

    // False when there is no recording, or a match is still running.
    bool start (const juce::File& folder, MatchReportTask::Finished finished = {});

    // The end of a report a person sees.
    void show (const std::optional<MatchOutcome>& outcome);

    // The message shown for the last report, and the opener that shows reports and folders.
    const juce::String& message() const { return reportMessage; }
    const DocumentOpener& opener() const { return documents; }

private:
    std::function<TolvoProcessor*()> processor;
    juce::PropertySet* settings;
    std::unique_ptr<MatchReportTask> report;
    DocumentOpener documents;
    juce::String reportMessage;
    juce::WeakReference<MatchReportLauncher>::Master masterReference;
    friend class juce::WeakReference<MatchReportLauncher>;

    JUCE_DECLARE_NON_COPYABLE (MatchReportLauncher)
};
