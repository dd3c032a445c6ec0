/*
 * Prepares a match from the processor's present state and runs it on a worker thread behind a
 * progress window. requestFor() gathers everything beforehand on the message thread, so run()
 * works from the request and never touches the processor. run() leaves its result in `outcome`,
 * which threadComplete() hands on once the thread has ended, so no lock is needed.
 */
#include "app/MatchReportTask.h"

#include "io/CheckedFileWriter.h"
#include "processor/ReferencePlayer.h"

namespace
{
// Long enough for a render or an analysis to notice the cancel between two of its steps.
constexpr int cancelWaitMs = 20000;
} // namespace

MatchReportTask::MatchReportTask (MatchRequest requestToRun, Finished whenFinished)
    : juce::ThreadWithProgressWindow ("Match report", true, true, cancelWaitMs, "Cancel"),
      request (std::move (requestToRun)),
      finished (std::move (whenFinished))
{
}

MatchReportTask::~MatchReportTask()
{
    // The thread uses the members and may be reading the state file, so it has to stop before
    // either goes away.
    stopThread (cancelWaitMs);
    // The task owns the temporary state file named in its request. The field is empty when none
    // was written.
    if (request.state != juce::File())
        request.state.deleteFile();
}

MatchReportTask::Span MatchReportTask::spanFor (const TolvoProcessor& processor)
{
    const double a = processor.loopStart.load(), b = processor.loopEnd.load();
    // A at 9 s with B at 4 s fails this test and gives the default span, 0 to -1, which stands for
    // the whole recording.
    if (b >= a + ReferencePlayer::shortestLoopSeconds)
        return {a, b};
    return {};
}

std::optional<MatchRequest> MatchReportTask::requestFor (TolvoProcessor& processor, const juce::File& folder)
{
    if (processor.readerSource == nullptr)
        return std::nullopt;

    MatchRequest request;
    request.recording = processor.referencePlayer.referenceFile;
    request.outputFolder = folder;
    const auto span = spanFor (processor);
    request.fromSeconds = span.fromSeconds;
    request.toSeconds = span.toSeconds;

    // The instrument as it is set now, in a file of its own beside nothing the report writes.
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    // A name not yet in use keeps one request from overwriting the state file of another.
    const auto stateFile = juce::File::getSpecialLocation (juce::File::tempDirectory)
                               .getNonexistentChildFile ("tolvo-match", ".state", false);
    std::string problem;
    if (CheckedFileWriter::replace (stateFile, state.getData(), state.getSize(), problem))
        request.state = stateFile;
    return request;
}

void MatchReportTask::run()
{
    outcome = MatchRun::run (request,
                             [this] (const std::string& stage, float fraction)
                             {
                                 // Only the first letter is raised: a stage "rendering" is shown
                                 // as "Rendering...".
                                 setStatusMessage (juce::String (stage).substring (0, 1).toUpperCase() +
                                                   juce::String (stage).substring (1) + "...");
                                 setProgress (fraction);
                                 // Returning false tells the match to stop. Cancelling therefore
                                 // takes effect at the next progress report rather than at once.
                                 return !threadShouldExit();
                             });
}

void MatchReportTask::threadComplete (bool userPressedCancel)
{
    // A cancelled run passes nothing, even if `outcome` was filled in, so receivers can tell it
    // from a run that ended in an error.
    if (finished)
        finished (userPressedCancel ? std::nullopt : std::optional<MatchOutcome> (outcome));
}

void MatchReportTask::showOutcome (const std::optional<MatchOutcome>& outcome)
{
    if (!outcome.has_value())
        return;
    if (!outcome->error.empty())
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Match report",
                                                juce::String (outcome->error));
        return;
    }
    juce::URL (outcome->reportPage).launchInDefaultBrowser();
}
