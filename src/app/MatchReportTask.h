#pragma once

// Tools > "Match report...": the match of the loaded recording (its A-B segment when one is set) against
// the instrument as it is set now, run on a thread of its own behind a progress window with a Cancel
// button. The message thread makes the request, launches the task and receives its end; the match
// itself runs on the task's thread.

#include "match/MatchRun.h"
#include "processor/TolvoProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

class MatchReportTask : public juce::ThreadWithProgressWindow
{
public:
    // Message thread, with the run over: its outcome, or nothing when it was cancelled.
    using Finished = std::function<void (const std::optional<MatchOutcome>& outcome)>;

    MatchReportTask (MatchRequest request, Finished finished);
    ~MatchReportTask() override;

    // The part of the loaded recording a match or a fit reads: A-B when B lies at least the loop's
    // shortest length after A, else the whole recording (`toSeconds` below 0: to its end).
    struct Span
    {
        double fromSeconds = 0.0;
        double toSeconds = -1.0;
    };
    static Span spanFor (const TolvoProcessor& processor);

    // Message thread: the match of the processor's recording into `folder`, over its span, with the
    // processor's present state; nothing without a recording.
    static std::optional<MatchRequest> requestFor (TolvoProcessor& processor, const juce::File& folder);

    // Message thread: the end a person sees: the error in a message box, or the report in the browser.
    static void showOutcome (const std::optional<MatchOutcome>& outcome);

    void run() override;
    void threadComplete (bool userPressedCancel) override;

private:
    MatchRequest request;
    Finished finished;
    MatchOutcome outcome;
};
