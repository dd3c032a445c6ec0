#pragma once

// Tools > "Fit to recording...": the instrument fitted to the loaded recording (its A-B segment when one
// is set) on a thread of its own, behind a progress window with a Cancel button, and the dialog that
// offers the result. The message thread makes the request, launches the task, receives its end and shows
// the dialog; the fit runs on the task's thread from its own copy of the request and touches no processor.

#include "fit/ToneFit.h"
#include "processor/TolvoProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

class FitTask : public juce::ThreadWithProgressWindow
{
public:
    // Message thread, with the fit over: its outcome (an error or a fitted profile), or nothing when it
    // was cancelled.
    using Finished = std::function<void (const std::optional<fit::FitOutcome>& outcome)>;

    FitTask (fit::FitRequest request, Finished finished);
    ~FitTask() override;

    // The share of the take the menu's fit holds out to score itself on notes it did not hear; a take
    // too short to spare one is fitted whole.
    static constexpr double heldOutShare = 0.25;

    // Message thread: the fit of the processor's recording over the span a match report would read;
    // nothing without a recording.
    static std::optional<fit::FitRequest> requestFor (const TolvoProcessor& processor);

    // The figures before and after the fit in the match report's terms, on the part fitted and on the
    // part held out, and the settings found, one line each.
    static juce::String describe (const fit::FitOutcome& outcome);

    // What the result dialog's buttons return.
    static constexpr int applyChoice = 1;
    static constexpr int keepChoice = 0;
    static constexpr const char* applyButtonText = "Apply the fit";
    static constexpr const char* keepButtonText = "Keep the current sound";

    // Message thread: the end a person sees. A failure's one-line reason in a message box; a fitted
    // profile's figures with the choice to apply it (then `apply` is called) or keep the current sound
    // (nothing changes); a cancelled fit shows nothing.
    using Apply = std::function<void (const fit::FitOutcome& outcome)>;
    static void showOutcome (const std::optional<fit::FitOutcome>& outcome, Apply apply);

    void run() override;
    void threadComplete (bool userPressedCancel) override;

private:
    fit::FitRequest request;
    Finished finished;
    fit::FitOutcome outcome;
};
