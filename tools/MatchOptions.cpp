/*
 * Turns the arguments of tolvo-match into a MatchOptions and refuses combinations that make no
 * sense. One function declares the options, with readers that write straight into the caller's
 * struct, and both the help text and the parse are built from it, so the two cannot drift apart.
 * Checks that concern a single value mostly happen while it is read; rules that involve several
 * options wait until all arguments are in, because they may come in any order. Callers should pass
 * a fresh struct: a path that is already filled in counts as given.
 */
#include "MatchOptions.h"

#include "CommandLine.h"

namespace
{
// Bounds on what the options may ask for: a span within a day of the recording's start, a limit of at
// most six hours of take.
constexpr double latestSeconds = 24.0 * 3600.0;
// 21600 s, twelve times the half hour that applies without --max-length.
constexpr double longestLimitSeconds = 6.0 * 3600.0;
// The shortest span worth listening to: a few analysis frames.
constexpr double shortestSpanSeconds = 0.05;
// At most this share of the take held out of a fit: a fit needs notes of its own.
constexpr double maxHeldOut = 0.9;

// Makes the reader shared by the path options. It keeps `name` as a bare pointer and `target` by
// reference, so both must outlive the command line; the callers pass string literals and members
// of the options. An empty target means "not given yet", which is how a repeat is noticed: "-o a
// -o b" stores a, then refuses b.
CommandLine::ValueReader pathInto (const char* name, std::string& target)
{
    return [name, &target] (const std::string& value) -> std::optional<std::string>
    {
        // An empty string stands for "not given" in the options, so storing one would make the
        // option silently vanish.
        if (value.empty())
            return std::string ("option ") + name + " needs a file name";
        // Two places for one output: say so rather than quietly take the last.
        if (!target.empty())
            return std::string ("option ") + name + " given twice ('" + target + "' and '" + value +
                   "'): name one";
        target = value;
        return std::nullopt;
    };
}

// The readers hold references into `options`, so it must stay in place for as long as the returned
// command line is used.
CommandLine commandLineFor (MatchOptions& options)
{
    CommandLine commandLine (
        "tolvo-match",
        "usage: tolvo-match RECORDING -o FOLDER [--midi PERFORMANCE.mid] [--from S --to S]\n"
        "                   [--state FILE] [--max-length SECONDS] [--quiet]\n"
        "                   [--fit [--hold-out FRACTION | --score SECOND-RECORDING]]\n"
        "Listens to a monophonic recording, plays what it heard through the instrument and writes\n"
        "how close the two are: report.html, report.json, performance.mid and synth.wav in FOLDER.\n");
    commandLine.addOption ("-o,--output", "FOLDER", "the folder the report goes into (made if missing)",
                           pathInto ("-o", options.outputFolder));
    commandLine.addOption ("--midi", "FILE",
                           "play this performance instead of the transcription (a Standard MIDI\n"
                           "File timed from the start of the matched span)",
                           pathInto ("--midi", options.midiPath));
    // --from and --to are each held to one day on their own here; their order is checked in parse,
    // since either may be given first.
    commandLine.addNumber ("--from", "SECONDS", "where the matched span starts (default 0)", 0, latestSeconds,
                           [&options] (double number, const std::string&) -> std::optional<std::string>
                           {
                               options.fromSeconds = number;
                               return std::nullopt;
                           });
    commandLine.addNumber ("--to", "SECONDS", "where it ends (default the recording's end)", 0, latestSeconds,
                           [&options] (double number, const std::string&) -> std::optional<std::string>
                           {
                               options.toSeconds = number;
                               return std::nullopt;
                           });
    commandLine.addOption ("--state", "FILE",
                           "a saved state of the instrument to play with (default its\n"
                           "own defaults)",
                           pathInto ("--state", options.statePath));
    commandLine.addOption ("--instrument", "NAME",
                           "the instrument to play with, by its name (tolvo-render\n"
                           "--list-instruments lists them); chosen after --state",
                           [&options] (const std::string& value) -> std::optional<std::string>
                           {
                               // Only an empty name is refused here, because empty means no
                               // instrument was asked for; whether the name exists is not checked
                               // in this parse.
                               if (value.empty())
                                   return "option --instrument needs a name";
                               options.instrumentName = value;
                               return std::nullopt;
                           });
    commandLine.addNumber ("--max-length", "SECONDS",
                           "the longest span matched, " + CommandLine::formatRange (1, longestLimitSeconds) +
                               " (default " + CommandLine::formatNumber (MatchOptions::defaultMaxLengthSeconds) +
                               ", half an hour)",
                           1, longestLimitSeconds,
                           [&options] (double number, const std::string&) -> std::optional<std::string>
                           {
                               options.maxLengthSeconds = number;
                               return std::nullopt;
                           });
    commandLine.addFlag ("--fit", options.fit,
                         "fit the instrument's tone and settings to the recording first, write them as\n"
                         "profile.tolvoprofile and match with them");
    commandLine.addFlag ("--follow-register", options.followRegister,
                         "with --fit: let the tone change with the note's pitch, held at anchors chosen\n"
                         "from the take's notes (as the ready instruments were fitted)");
    // Parsed as any number, so a share out of range gets its own reason below.
    commandLine.addNumber ("--hold-out", "FRACTION",
                           "with --fit: fit on the take without its last FRACTION, above 0 and at most " +
                               CommandLine::formatNumber (maxHeldOut) + ",\nand score the fit on that part too",
                           -latestSeconds, latestSeconds,
                           [&options] (double number, const std::string&) -> std::optional<std::string>
                           {
                               // Stored even when it is out of range: 0.95 gets this far and is
                               // refused in parse with the allowed share spelled out.
                               options.heldOutShare = number;
                               return std::nullopt;
                           });
    commandLine.addOption ("--score", "SECOND-RECORDING",
                           "with --fit: score the fit on another recording of the same player too",
                           pathInto ("--score", options.scorePath));
    commandLine.addFlag ("--quiet", options.quiet, "no progress bar or summary");
    return commandLine;
}
} // namespace

std::string MatchOptions::usage()
{
    // A throwaway target: the readers need something to refer to, but only the help text is used.
    MatchOptions none;
    return commandLineFor (none).help();
}

std::optional<std::string> MatchOptions::parse (const std::vector<std::string>& arguments,
                                                MatchOptions& options)
{
    // Options are written as they are read, so after a refusal `options` may be partly filled and
    // should not be used.
    auto commandLine = commandLineFor (options);
    if (const auto error = commandLine.parse (arguments))
        return error;
    // Help is settled before the rules below, so that --help works without a RECORDING or a
    // folder.
    options.help = commandLine.helpRequested();
    if (options.help)
        return std::nullopt;
    // From here on the first broken rule is the one reported, so the order of these checks decides
    // which reason the user sees.
    if (options.fit && !options.instrumentName.empty())
        return "--fit finds a tone of its own: give --instrument or --fit, not both";

    const auto& positional = commandLine.positionalArguments();
    if (positional.empty())
        return "expected RECORDING (see --help)";
    if (positional.size() > 1)
        return "too many arguments: expected only RECORDING";
    options.recordingPath = positional[0];
    if (options.outputFolder.empty())
        return "expected -o FOLDER for the report";
    if (options.fit && !options.midiPath.empty())
        return "--fit plays what it hears in the recording: it cannot be used with --midi";
    if (options.followRegister && !options.fit)
        return "--follow-register shapes a fit: it needs --fit";
    // The optional is tested for presence, not for its value, so "--hold-out 0" without --fit gets
    // this reason too. When both options are given without --fit, --hold-out is the one named.
    if ((options.heldOutShare || !options.scorePath.empty()) && !options.fit)
        return std::string (options.heldOutShare ? "--hold-out" : "--score") + " scores a fit: it needs --fit";
    if (options.heldOutShare && !options.scorePath.empty())
        return "--hold-out and --score are two ways to score the fit: choose one";
    // Written as the negation of the accepted range so that a NaN, which fails every comparison,
    // is refused as well. Both 0 and 0.95 end here; 0.9 passes.
    if (options.heldOutShare && !(*options.heldOutShare > 0.0 && *options.heldOutShare <= maxHeldOut))
        return "--hold-out must be above 0 and at most " + CommandLine::formatNumber (maxHeldOut) + ", not " +
               CommandLine::formatNumber (*options.heldOutShare);
    // With --from 10, a --to of 10.02 is refused and 10.1 passes. Without --to there is nothing to
    // compare, as the recording's length is not known here.
    if (options.toSeconds && *options.toSeconds < options.fromSeconds + shortestSpanSeconds)
        return "--to must be at least " + CommandLine::formatNumber (shortestSpanSeconds) + " s after --from";
    return std::nullopt;
}
