// tolvo-match: listens to a recording of one player, plays what it heard through the instrument's own
// processor and writes how close the two are, as numbers and pictures. Everything runs on the main
// thread; Ctrl-C stops the run at the next step and leaves the output folder as it was.

#include "CommandLine.h"
#include "InterruptSignals.h"
#include "MatchOptions.h"
#include "MessageThreadScope.h"
#include "ProgressBar.h"

#include "match/MatchRun.h"

#include <iostream>
#include <map>

namespace
{
int fail (const std::string& reason, int exitCode = 1)
{
    return CommandLine::fail ("tolvo-match", reason, exitCode);
}

// Where each stage's share of the bar starts and ends: listening and playing take most of a run.
const std::map<std::string, std::pair<double, double>> stageSpans{
    {"reading", {0.0, 0.05}},   {"listening", {0.05, 0.4}},
    {"playing", {0.4, 0.6}},    {"listening to the synth", {0.6, 0.9}},
    {"comparing", {0.9, 0.95}}, {"writing", {0.95, 1.0}},
};

int match (const MatchOptions& options)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto file = [&cwd] (const std::string& path)
    { return path.empty() ? juce::File() : cwd.getChildFile (juce::String (path)); };

    MatchRequest request;
    request.recording = file (options.recordingPath);
    request.fromSeconds = options.fromSeconds;
    request.toSeconds = options.toSeconds.value_or (-1.0);
    request.performanceMidi = file (options.midiPath);
    request.state = file (options.statePath);
    request.outputFolder = file (options.outputFolder);
    request.maxSeconds = options.maxLengthSeconds;

    ProgressBar bar (!options.quiet);
    const auto outcome = MatchRun::run (
        request,
        [&bar] (const std::string& stage, float fraction)
        {
            if (InterruptSignals::received() != 0)
                return false;
            const auto span = stageSpans.find (stage);
            if (span != stageSpans.end())
                bar.update (span->second.first + (span->second.second - span->second.first) * fraction);
            return true;
        });
    bar.finish();

    if (const int signal = InterruptSignals::received())
    {
        fail ("interrupted; '" + request.outputFolder.getFullPathName().toStdString() + "' left as it was");
        return InterruptSignals::exitStatus (signal);
    }
    if (!outcome.error.empty())
        return fail (outcome.error);
    if (!options.quiet)
        std::cout << outcome.summary << "  report: " << outcome.reportPage.getFullPathName() << "\n";
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    MatchOptions options;
    if (const auto error = MatchOptions::parse (std::vector<std::string> (argv + 1, argv + argc), options))
        return fail (*error, CommandLine::usageExitStatus);

    if (options.help)
    {
        std::cout << MatchOptions::usage();
        return 0;
    }

    const InterruptSignals interrupts;
    const MessageThreadScope messageThread;
    return match (options);
}
