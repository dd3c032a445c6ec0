/*
 * Runs a fit on a worker thread and puts its result into words for the player. `requestFor`
 * gathers what the fit needs on the message thread, `run` fills `outcome` on the worker, and
 * `threadComplete` hands it to the callback once the worker is done, so the two threads take turns
 * with it and need no lock. The callback can pass the result to `showOutcome`, which prints the
 * figures through `describe` and offers the choice.
 */
#include "app/FitTask.h"

#include "app/MatchReportTask.h"
#include "engine/KeyswitchTable.h"

#include <cstdio>
#include <string>

namespace
{
// A bound on waiting for the thread after Cancel: the fit itself stops within one render block or
// analysis step, far sooner.
constexpr int cancelWaitMs = 20000;

// Listening to the take is reported on its own scale; the renders that follow share the rest of the bar.
constexpr float listeningShare = 0.1f;

// `format` must hold exactly one conversion, for a double. With "%.1f dB" and 3.14 the text is
// "3.1 dB"; an empty value gives "not measured", so a missing figure is not mistaken for zero.
juce::String figure (const char* format, const std::optional<double>& value)
{
    if (!value.has_value())
        return "not measured";
    char text[64];
    std::snprintf (text, sizeof (text), format, *value);
    return text;
}

juce::String change (const char* name, const char* format, const std::optional<double>& before,
                     const std::optional<double>& after)
{
    return juce::String (name) + ": " + figure (format, before) + " -> " + figure (format, after) + "\n";
}

juce::String settingsLine (const fit::PlayingSettings& settings)
{
    // Null when no keyswitch is found for the setting, which is then printed as "as played".
    const auto* attack = findKeyswitch (settings.attackKeyswitch);
    char text[200];
    std::snprintf (text, sizeof (text),
                   "A4 %.1f Hz, breath ceiling %.2f, vibrato amount %.2f, speed %.2f, attack %s",
                   (double) settings.a4Hz, (double) settings.breathCeiling, (double) settings.vibratoAmount,
                   (double) settings.vibratoSpeed, attack != nullptr ? attack->name : "as played");
    return text;
}

// The recording's name, cut at a whole character to fit a profile's name.
std::string profileName (const juce::File& recording)
{
    auto name = recording.getFileNameWithoutExtension();
    // The limit counts UTF-8 bytes, not characters: dropping a final "é" frees two bytes in one
    // step, so no character is left half cut.
    while (name.getNumBytesAsUTF8() > ToneProfile::maxNameBytes)
        name = name.dropLastCharacters (1);
    return name.toStdString();
}
} // namespace

FitTask::FitTask (fit::FitRequest requestToRun, Finished whenFinished)
    : juce::ThreadWithProgressWindow ("Fit to recording", true, true, cancelWaitMs, "Cancel"),
      request (std::move (requestToRun)), finished (std::move (whenFinished))
{
}

FitTask::~FitTask()
{
    // Stopped here rather than left to the base class, because `run` uses `request` and `outcome`,
    // which are destroyed before the base destructor starts.
    stopThread (cancelWaitMs);
}

std::optional<fit::FitRequest> FitTask::requestFor (const TolvoProcessor& processor)
{
    if (processor.readerSource == nullptr)
        return std::nullopt;
    fit::FitRequest request;
    request.recording = processor.referencePlayer.referenceFile;
    const auto span = MatchReportTask::spanFor (processor);
    request.fromSeconds = span.fromSeconds;
    request.toSeconds = span.toSeconds;
    request.heldOutShare = heldOutShare;
    request.heldOutWhereItCan = true; // a take too short to spare a part with notes is fitted whole
    return request;
}

void FitTask::run()
{
    const auto report = [this] (const std::string& stage, float fraction)
    {
        const juce::String words (stage);
        setStatusMessage (words.substring (0, 1).toUpperCase() + words.substring (1) + "...");
        // Halfway through listening the bar stands at 0.1 * 0.5 = 0.05; halfway through a later
        // stage it stands at 0.1 + 0.9 * 0.5 = 0.55. The stage must read exactly "listening" to
        // get the first scale.
        setProgress (stage == "listening" ? listeningShare * fraction : listeningShare + (1.0f - listeningShare) * fraction);
        // Cancel reaches the fit through this result: false asks it to stop.
        return !threadShouldExit();
    };
    outcome = fit::ToneFit::run (request, report);
    // Only a successful fit is named after its recording; an outcome with an error is passed on as
    // it came.
    if (outcome.error.empty())
        outcome.tone.name = profileName (request.recording);
}

void FitTask::threadComplete (bool userPressedCancel)
{
    // A cancelled fit hands over nothing, even if `outcome` was already filled.
    if (finished)
        finished (userPressedCancel ? std::nullopt : std::optional<fit::FitOutcome> (outcome));
}

juce::String FitTask::describe (const fit::FitOutcome& outcome)
{
    // Shared by the fitted and the held-out part, so their figures can be compared line by line.
    const auto part = [] (const juce::String& title, const fit::FitFigures& before, const fit::FitFigures& after)
    {
        const auto& b = before.take;
        const auto& a = after.take;
        return title + "\n" + change ("Tone distance", "%.1f dB", b.tone.distanceDb, a.tone.distanceDb) +
               change ("Relative spectral error", "%.3f", b.relativeSpectralError, a.relativeSpectralError) +
               change ("Level-matched spectral error", "%.3f", b.levelMatchedSpectralError, a.levelMatchedSpectralError) +
               change ("Pitch median", "%+.1f cents", b.pitchMedianCents, a.pitchMedianCents) +
               change ("Pitch 95 %", "%.1f cents", b.pitch95Cents, a.pitch95Cents) +
               change ("Loudness", "%.1f dB", b.loudnessDb, a.loudnessDb) + "Notes heard / played: " +
               juce::String (b.recordingNotes) + " / " + juce::String (b.synthNotes) + " -> " +
               juce::String (a.recordingNotes) + " / " + juce::String (a.synthNotes) + "\n";
    };
    auto text = part ("Before -> after the fit, on the part it was fitted on:", outcome.before, outcome.after);
    if (outcome.heldOut)
        text += "\n" + part ("On " + juce::String (outcome.heldOut->source) + ", which the fit did not hear:",
                             outcome.heldOut->before, outcome.heldOut->after);
    if (!outcome.keptAsItWas.empty())
        text += "\n" + juce::String (outcome.keptAsItWas).substring (0, 1).toUpperCase() +
                juce::String (outcome.keptAsItWas).substring (1) + ".\n";
    return text + "\nSettings found: " + settingsLine (outcome.settings);
}

void FitTask::showOutcome (const std::optional<fit::FitOutcome>& outcome, Apply apply)
{
    if (!outcome.has_value())
        return;
    if (!outcome->error.empty())
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Fit to recording",
                                                "The fit did not finish: " + juce::String (outcome->error));
        return;
    }

    // An alert window of our own, so the two choices keep their results on every platform.
    auto* box = new juce::AlertWindow ("Fit to recording", describe (*outcome),
                                       juce::MessageBoxIconType::QuestionIcon);
    box->addButton (applyButtonText, applyChoice, juce::KeyPress (juce::KeyPress::returnKey));
    box->addButton (keepButtonText, keepChoice, juce::KeyPress (juce::KeyPress::escapeKey));
    // The box outlives this call, so the callback keeps its own copy of the outcome and takes over
    // `apply`. The last argument has the box deleted once it is dismissed. A dismissal without a
    // button gives 0, the value of `keepChoice`, so the sound changes only on an explicit choice.
    box->enterModalState (true,
                          juce::ModalCallbackFunction::create (
                              [fitted = *outcome, apply = std::move (apply)] (int choice)
                              {
                                  if (choice == applyChoice && apply)
                                      apply (fitted);
                              }),
                          true);
}
