// tolvo-match: listens to a recording of one player, plays what it heard through the instrument's own
// engine and writes how close the two are, as numbers and pictures. Everything runs on the main
// thread; Ctrl-C stops the run at the next step and leaves the output folder as it was.

#include "CommandLine.h"
#include "InterruptSignals.h"
#include "MatchOptions.h"
#include "MessageThreadScope.h"
#include "ProgressBar.h"

#include "fit/ToneFit.h"
#include "match/MatchRun.h"
#include "processor/EngineSetup.h"
#include "InstrumentChoice.h"
#include "processor/ToneProfileFile.h"

#include <iostream>
#include <map>

namespace
{
// Returns the exit code it is given, so a caller can report a reason and leave in one statement;
// the interrupt branch of runMatch calls it for the message alone and returns another status.
int fail (const std::string& reason, int exitCode = 1)
{
    return CommandLine::fail ("tolvo-match", reason, exitCode);
}

// Where each stage's share of the bar starts and ends: listening and playing take most of a run.
const std::map<std::string, std::pair<double, double>> stageSpans{
    {"reading", {0.0, 0.05}},     {"listening", {0.05, 0.4}}, {"playing", {0.4, 0.6}},
    {"listening to the synth", {0.6, 0.9}}, {"comparing", {0.9, 0.95}}, {"writing", {0.95, 1.0}},
};

// With --fit the fit takes the first nine tenths of the bar and the match the rest.
constexpr double fitShare = 0.9;
// One name for three uses that must agree: the clash check against the recording, the file handed
// over with the report, and the name the report's fit summary gives.
constexpr const char* profileName = "profile.tolvoprofile";

// The fitted settings as one line of text for the report. attackAsTranscribed is no keyswitch and
// is tested first, because the result of findKeyswitch is dereferenced unchecked: any other value
// here must be one that the lookup knows.
std::string settingsLine (const fit::PlayingSettings& settings)
{
    char line[200];
    std::snprintf (line, sizeof (line), "A4 %.2f Hz, breath ceiling %.2f, vibrato amount %.2f, speed %.2f, attack %s",
                   (double) settings.a4Hz, (double) settings.breathCeiling, (double) settings.vibratoAmount,
                   (double) settings.vibratoSpeed,
                   settings.attackKeyswitch == fit::PlayingSettings::attackAsTranscribed
                       ? "as played"
                       : findKeyswitch (settings.attackKeyswitch)->name);
    return line;
}

int runMatch (const MatchOptions& options)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    // An empty path has to stay an empty File, which means "not given"; getChildFile with an empty
    // string would yield the working directory itself. Absolute paths come through unchanged.
    const auto file = [&cwd] (const std::string& path)
    { return path.empty() ? juce::File() : cwd.getChildFile (juce::String (path)); };

    MatchRequest request;
    request.recording = file (options.recordingPath);
    request.fromSeconds = options.fromSeconds;
    // -1 stands for "no end given"; the fit request below copies the same value.
    request.toSeconds = options.toSeconds.value_or (-1.0);
    request.performanceMidi = file (options.midiPath);
    request.state = file (options.statePath);
    request.outputFolder = file (options.outputFolder);
    request.maxSeconds = options.maxLengthSeconds;

    if (!options.instrumentName.empty())
    {
        juce::String reason;
        const auto instrument = InstrumentChoice::find (options.instrumentName, reason);
        if (!instrument.has_value())
            return fail (reason.toStdString());
        // The choice is captured by value, because `instrument` is gone by the time the match
        // calls this.
        request.configure = [chosen = *instrument] (EngineSetup& setup) { setup.chooseInstrument (chosen); };
    }

    ProgressBar bar (!options.quiet);
    const auto profileFile = request.outputFolder.getChildFile (profileName);
    // Both live at this level, outside the fit's block, because the request keeps a pointer to
    // fitSummary and its callbacks hold references to fitted: they must outlast MatchRun::run.
    std::optional<fit::FitOutcome> fitted;
    match::FitSummary fitSummary;
    if (options.fit)
    {
        // Checked before the fit starts, so a clash costs no long run.
        if (request.recording == profileFile)
            return fail ("'" + profileFile.getFullPathName().toStdString() +
                         "' would be overwritten by the profile: choose another folder");
        fit::FitRequest fitRequest;
        fitRequest.recording = request.recording;
        fitRequest.fromSeconds = request.fromSeconds;
        fitRequest.toSeconds = request.toSeconds;
        fitRequest.maxSeconds = request.maxSeconds;
        fitRequest.heldOutShare = options.heldOutShare.value_or (0.0);
        fitRequest.toneFollowsRegister = options.followRegister;
        fitRequest.scoreRecording = file (options.scorePath);
        fitted = fit::ToneFit::run (fitRequest,
                                    [&bar] (const std::string&, float fraction)
                                    {
                                        // Returning false asks the fit to stop; the signal stays
                                        // recorded and is reported once, after the match step.
                                        if (InterruptSignals::received() != 0)
                                            return false;
                                        // The stage name is ignored, as the whole fit is one
                                        // stretch of the bar: a fraction of 0.5 shows as 0.45.
                                        bar.update (fitShare * fraction);
                                        return true;
                                    });
        // An error is reported here only if no signal came. After Ctrl-C the run goes on to the
        // shared interrupt branch, which gives the signal's exit status instead of 1.
        if (InterruptSignals::received() == 0 && !fitted->error.empty())
        {
            bar.finish();
            return fail (fitted->error);
        }
        // Regroups two sets of figures by measure: take before and after, then objective before
        // and after. The order is positional and must follow the fields of FitFigurePair.
        const auto pairOf = [] (const fit::FitFigures& before, const fit::FitFigures& after)
        { return match::FitFigurePair{before.take, after.take, before.objective, after.objective}; };
        fitSummary.inSample = pairOf (fitted->before, fitted->after);
        if (fitted->heldOut)
        {
            fitSummary.heldOut = pairOf (fitted->heldOut->before, fitted->heldOut->after);
            fitSummary.heldOutSource = fitted->heldOut->source;
        }
        fitSummary.keptAsItWas = fitted->keptAsItWas;
        fitSummary.profileFile = profileName;
        fitSummary.settings = settingsLine (fitted->settings);
        request.fit = &fitSummary;
        request.configure = [&fitted] (EngineSetup& setup)
        { fit::ToneFit::apply (setup, fitted->tone, fitted->settings); };
        // Replaces the event list in place with the one the fitted settings give, so the match
        // plays with the same settings that the summary reports.
        request.adjustPerformance = [&fitted] (std::vector<TimedMidiEvent>& events)
        { events = fit::ToneFit::performance (events, fitted->settings); };

        // The profile goes into the folder in the same step as the report that names it.
        if (InterruptSignals::received() == 0)
        {
            // A copy, so that the name goes into the written profile only and fitted->tone, which
            // the match plays, keeps its own.
            auto profile = fitted->tone;
            profile.name =
                request.recording.getFileNameWithoutExtension().toStdString().substr (0, ToneProfile::maxNameBytes);
            juce::String reason;
            const auto text = ToneProfileFile::text (profile, &reason);
            if (!text)
                return fail ("cannot write '" + profileFile.getFullPathName().toStdString() + "': " + reason.toStdString());
            request.extraFiles.emplace_back (profileName, *text);
        }
    }
    // With a fit, the match's stages are squeezed into the last tenth: "playing" half done is 0.5
    // of the match, so the bar shows 0.9 + 0.1 * 0.5 = 0.95. Without a fit it shows 0.5.
    const double matchStart = options.fit ? fitShare : 0.0;
    // A signal that came during the fit skips the match altogether. The error text put in here is
    // never printed, since the interrupt branch below returns first.
    const auto outcome = InterruptSignals::received() != 0
                             ? MatchOutcome{"interrupted", {}, {}}
                             : MatchRun::run (request,
                                              [&bar, matchStart] (const std::string& stage, float fraction)
                                              {
                                                  if (InterruptSignals::received() != 0)
                                                      return false;
                                                  const auto span = stageSpans.find (stage);
                                                  // A stage missing from the table leaves the bar
                                                  // where it stands, so a renamed stage must be
                                                  // renamed in stageSpans too.
                                                  if (span != stageSpans.end())
                                                      bar.update (matchStart +
                                                                  (1.0 - matchStart) *
                                                                      (span->second.first +
                                                                       (span->second.second - span->second.first) *
                                                                           fraction));
                                                  return true;
                                              });
    bar.finish();

    // Tested before outcome.error, so a stopped run counts as interrupted and not as failed. Even
    // a finished report ends with the signal's exit status if Ctrl-C came late.
    if (const int signal = InterruptSignals::received())
    {
        // The files go into place in one step that an interrupt does not cut: either it came before
        // (nothing changed) or after (the new report is complete).
        const auto folder = "'" + request.outputFolder.getFullPathName().toStdString() + "'";
        fail (outcome.committed ? "interrupted after the report was written: " + folder + " holds the new report"
                                : "interrupted; " + folder + " left as it was");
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

    // Both objects must stay alive for the whole run. They are destroyed in reverse order after
    // runMatch has returned and its own objects are gone: first the message thread scope, then the
    // signal handling.
    const InterruptSignals interrupts;
    const MessageThreadScope messageThread;
    return runMatch (options);
}
