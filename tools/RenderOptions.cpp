/*
 * Turns the arguments of tolvo-render into a RenderOptions and refuses combinations that
 * contradict each other. Most readers write straight into the caller's struct, but the wind
 * options are collected apart and laid over it once every argument is read, so that a ready set-up
 * and its overrides work in any order. The rules between options are checked after that, and last
 * the positional arguments are sorted into input and output. Parameter and wind ranges come from
 * the tables and constants the instrument itself uses, for the help text and the limits alike.
 */
#include "RenderOptions.h"

#include "CommandLine.h"

#include <algorithm>
#include <cctype>
#include <tuple>
#include <utility>

namespace
{
// The options that set one of the instrument's parameters; range and default come from its table row.
const struct
{
    const char* name;
    // Must match the id of a row in parameterTable; the option has no range or default of its own.
    const char* parameterId;
    // The placeholder the help shows for the value, such as DB after --level.
    const char* valueName;
    const char* description;
} parameterOptions[] = {
    {"--level", "level", "DB", "master level"},
    {"--room", "room", "X", "reverb amount"},
    {"--a4", "a4", "HZ", "tuning of A4"},
    {"--ref-level", "refLevel", "DB", "reference level"},
};

// Returns a pointer into parameterTable itself, not to a copy, which parameterIndex depends on;
// null when no row has the id.
const ParameterSpec* findParameter (const std::string& id)
{
    for (const auto& row : parameterTable)
        if (id == row.id)
            return &row;
    return nullptr;
}

// The row's position, found by pointer distance from the table's start, so `row` must be an
// element of parameterTable: a copy would give a meaningless index. The third row gives 2, and
// that is also its slot in options.parameterValues.
size_t parameterIndex (const ParameterSpec& row)
{
    return (size_t) (&row - parameterTable.data());
}

// Far beyond any real piece; only a bound on what --max-length may ask for.
constexpr double maxLengthLimitSeconds = 365.0 * 24.0 * 3600.0;
// The demo's loop points lie within a day of the recording's start.
constexpr double latestLoopPointSeconds = 24.0 * 3600.0;

// "8000 to 192000 (default 48000)"
std::string rangeAndDefault (double low, double high, double defaultValue, const char* unit = "")
{
    // The unit follows the range only and must bring its own leading space: 1, 24, 2 and "
    // semitones" give "1 to 24 semitones (default 2)".
    return CommandLine::formatRange (low, high) + unit + " (default " +
           CommandLine::formatNumber (defaultValue) + ")";
}

// A reader that keeps the number as it is.
template <typename Number> CommandLine::NumberReader storeIn (std::optional<Number>& target)
{
    // The target stays empty until the option is given, so later code can tell "not given" from a
    // value equal to the default. The reader holds it by reference, so it must outlive the command
    // line.
    return [&target] (double number, const std::string&) -> std::optional<std::string>
    {
        target = static_cast<Number> (number);
        return std::nullopt;
    };
}

// The overload for a field that holds a value from the start: its default stands unless the option
// replaces it.
CommandLine::NumberReader storeIn (double& target)
{
    return [&target] (double number, const std::string&) -> std::optional<std::string>
    {
        target = number;
        return std::nullopt;
    };
}

// "a, b, c or d": the words of a table's rows, as the help and the refusals list them.
template <typename Table> std::string wordsOf (const Table& table)
{
    std::string words;
    // The first-row test comes before the last-row test so that a table of one row gives the bare
    // word. Three rows join as "a", then ", b", then " or c"; two give "a or b".
    for (size_t i = 0; i < table.size(); ++i)
        words += std::string (i == 0 ? "" : i + 1 == table.size() ? " or " : ", ") + table[i].word;
    return words;
}

// The wind options as given, each only when it was, so that they override --setup in any order.
struct WindChoices
{
    // Null when --setup was not given. It points at the set-up that was looked up and does not own
    // it.
    const WindSetup* setup = nullptr;
    std::optional<BreathSource> breathSource;
    std::optional<std::pair<float, float>> breathWindow; // start, full
    std::optional<float> breathCurve, bendRange;
    std::optional<int> transposition; // semitones

    // Lays the choices over the options in a fixed order: first the set-up's settings, or those
    // already in `options` when there is none, then each value given on its own. A --breath-curve
    // therefore wins whether it stands before or after --setup. It must run once, after all
    // arguments are read, because only then is it known whether a set-up was named.
    void applyTo (RenderOptions& options) const
    {
        auto settings = setup != nullptr ? setup->settings : options.windSettings;
        // Start and full are replaced together because they were checked as a pair; mixing one of
        // them with the set-up's other end could leave a window that is too narrow.
        if (breathWindow)
            std::tie (settings.response.start, settings.response.full) = *breathWindow;
        settings.response.curve = breathCurve.value_or (settings.response.curve);
        settings.bendRange = bendRange.value_or (settings.bendRange);
        if (transposition)
            settings.setTransposition (*transposition);
        options.windSettings = settings;
        // The source follows the same precedence: --breath, then the set-up's source, then what
        // `options` held.
        options.breathSource =
            breathSource.value_or (setup != nullptr ? setup->source : options.breathSource);
    }
};

// "0.1:0.9": where in the controller's travel the breath starts and where it is full.
std::optional<std::string> readBreathWindow (const std::string& value,
                                             std::optional<std::pair<float, float>>& target)
{
    // "0.1:0.9" splits into "0.1" and "0.9". Without a colon both halves stay empty, so a missing
    // colon and an unreadable number share one refusal.
    const auto colon = value.find (':');
    const auto start =
        colon == std::string::npos ? std::nullopt : CommandLine::readNumber (value.substr (0, colon));
    const auto full =
        colon == std::string::npos ? std::nullopt : CommandLine::readNumber (value.substr (colon + 1));
    if (!start || !full)
        return CommandLine::refusal ("--breath-range", "START:FULL, two numbers such as 0.1:0.9", value);

    // Held within ±2, far outside both ranges, so that no number overflows the float the settings keep.
    const auto asSetting = [] (double number) { return (float) std::clamp (number, -2.0, 2.0); };
    // The window is tried out on a local response, and `target` is written only once everything
    // has passed, so a refused value leaves it as it was.
    BreathResponse response;
    response.start = asSetting (*start);
    response.full = asSetting (*full);
    const auto startRange = BreathResponse::startRange, fullRange = BreathResponse::fullRange;
    // START is checked first, then FULL, then the distance between them, so that the reason names
    // the part that is wrong. The refusals quote the text as typed, not the clamped number: 1e300
    // is tested as 2 but shown as it was given.
    if (!startRange.contains (response.start))
        return CommandLine::refusal (
            "--breath-range", "a START from " + CommandLine::formatRange (startRange.min, startRange.max),
            value);
    if (!fullRange.contains (response.full))
        return CommandLine::refusal ("--breath-range",
                                     "a FULL from " + CommandLine::formatRange (fullRange.min, fullRange.max),
                                     value);
    // In range, so only the window's width is left for the response to refuse.
    if (!response.isValid())
        return CommandLine::refusal (
            "--breath-range",
            "a FULL at least " + CommandLine::formatNumber (BreathResponse::narrowestWindow) + " above START",
            value);
    target = {response.start, response.full};
    return std::nullopt;
}

// Every option of tolvo-render, writing into `options` and, for the wind options, into `wind`, in
// the order --help lists them.
CommandLine commandLineFor (RenderOptions& options, WindChoices& wind)
{
    // The readers keep references to `options` and `wind`, so both must outlive the returned
    // command line.
    CommandLine commandLine (
        "tolvo-render",
        "usage: tolvo-render [options] [INPUT.mid] OUTPUT.wav\n"
        "       tolvo-render --reference FILE --demo [--from A] [--to B] [options] OUTPUT.wav\n"
        "Renders a Standard MIDI File through the instrument into a stereo WAV file; without\n"
        "INPUT.mid it plays the instrument's built-in phrase.\n");
    // A fresh set, so the defaults quoted in the help stay right even if the caller's `options`
    // were changed beforehand.
    const RenderOptions defaults;

    commandLine.addOption ("--reference", "FILE",
                           "a recording (WAV, AIFF, FLAC, Ogg, MP3) played from its start beside\n"
                           "the instrument, at the reference level",
                           [&options] (const std::string& value) -> std::optional<std::string>
                           {
                               // Refused because an empty path means "no reference" to the checks
                               // in parse, which would then act as if the option had not been
                               // given. The other file and name options below refuse an empty
                               // value for the same reason.
                               if (value.empty())
                                   return "option --reference needs a file name";
                               options.referencePath = value;
                               return std::nullopt;
                           });
    commandLine.addOption ("--instrument", "NAME",
                           "the instrument to play, by its name (default \"Default\"; see\n"
                           "--list-instruments)",
                           [&options] (const std::string& value) -> std::optional<std::string>
                           {
                               if (value.empty())
                                   return "option --instrument needs a name (see --list-instruments)";
                               options.instrumentName = value;
                               return std::nullopt;
                           });
    commandLine.addFlag ("--list-instruments", options.listInstruments,
                         "print the instruments' names, one a line, \"Default\" first, and render\n"
                         "nothing");
    commandLine.addOption ("--profile", "FILE", "a tone profile (.tolvoprofile) the instrument plays with",
                           [&options] (const std::string& value) -> std::optional<std::string>
                           {
                               if (value.empty())
                                   return "option --profile needs a file name";
                               options.profilePath = value;
                               return std::nullopt;
                           });
    commandLine.addOption ("--scale", "FILE",
                           "a scale file (.scl) the played notes follow, laid out from middle C\n"
                           "with A4 at 440 Hz scaled by --a4 (default equal temperament)",
                           [&options] (const std::string& value) -> std::optional<std::string>
                           {
                               if (value.empty())
                                   return "option --scale needs a file name";
                               options.scalePath = value;
                               return std::nullopt;
                           });
    commandLine.addOption ("--keyboard-map", "FILE",
                           "a keyboard map file (.kbm) laying the scale (or equal temperament)\n"
                           "over the keys; its frequency is scaled by --a4 / 440",
                           [&options] (const std::string& value) -> std::optional<std::string>
                           {
                               if (value.empty())
                                   return "option --keyboard-map needs a file name";
                               options.keyboardMapPath = value;
                               return std::nullopt;
                           });
    // What --demo needs and excludes is checked in parse, once the other arguments are known.
    commandLine.addFlag ("--demo", options.demo,
                         "what \"Ref + synth\" plays: the recording from A to B, then the\n"
                         "notes heard in it answering it (needs --reference, takes no INPUT.mid)");

    // Both loop points are kept as optionals so that parse can tell "--from 0" from no --from at
    // all: without --demo, even a 0 is refused.
    commandLine.addNumber ("--from", "SECONDS", "the demo's loop point A (default 0)", 0,
                           latestLoopPointSeconds, storeIn (options.fromSeconds));
    commandLine.addNumber ("--to", "SECONDS", "the demo's loop point B (default the recording's end)", 0,
                           latestLoopPointSeconds, storeIn (options.toSeconds));
    commandLine.addWholeNumber ("--rate", "HZ",
                                "sample rate, " + rangeAndDefault (8000, 192000, defaults.sampleRate), 8000,
                                192000, options.sampleRate);
    commandLine.addWholeNumber (
        "--block", "N", "samples per processing block, " + rangeAndDefault (1, 65536, defaults.blockSize), 1,
        65536, options.blockSize);
    commandLine.addNumber ("--bits", "16|24|32",
                           "sample format; 32 is floating point (default " +
                               std::to_string (defaults.bitsPerSample) + ")",
                           16, 32,
                           [&options] (double bits, const std::string& value) -> std::optional<std::string>
                           {
                               // The range 16 to 32 alone would let 20 or 24.5 through. Comparing
                               // doubles for equality is exact here, since all three whole numbers
                               // have exact representations.
                               if (bits != 16 && bits != 24 && bits != 32)
                                   return CommandLine::refusal ("--bits", "16, 24 or 32", value);
                               options.bitsPerSample = (int) bits;
                               return std::nullopt;
                           });

    // The instrument's own parameters: ranges, units and defaults as the plug-in shows them.
    for (const auto& option : parameterOptions)
    {
        // The lookup is dereferenced directly, which relies on every id in parameterOptions naming
        // a row of parameterTable: a parameter renamed in one must be renamed in the other.
        const auto& row = *findParameter (option.parameterId);
        // The table row supplies the help text and the limits, and the value lands in the slot
        // with the same index as the row, so reordering the table moves both together.
        commandLine.addNumber (option.name, option.valueName,
                               std::string (option.description) + ", " +
                                   rangeAndDefault (row.min, row.max, row.defaultValue, row.suffix),
                               row.min, row.max, storeIn (options.parameterValues[parameterIndex (row)]));
    }

    commandLine.addNumber ("--tail", "SECONDS",
                           "time rendered after the last event, " + CommandLine::formatRange (0, 3600) +
                               " (default 4)",
                           0, 3600, storeIn (options.tailSeconds));
    commandLine.addNumber ("--max-length", "SECONDS",
                           "the longest render allowed, " +
                               CommandLine::formatRange (1, maxLengthLimitSeconds) + " (default " +
                               CommandLine::formatNumber (defaults.maxLengthSeconds) + ", six hours)",
                           1, maxLengthLimitSeconds, storeIn (options.maxLengthSeconds));

    // The wind controller: ranges and defaults from the wind settings the processor keeps.
    commandLine.addOption ("--setup", "NAME",
                           "a wind controller's ready set-up, " + wordsOf (windSetups) +
                               ":\n"
                               "its breath source and wind settings; --breath and the options\n"
                               "below override them, in any order",
                           [&wind] (const std::string& value) -> std::optional<std::string>
                           {
                               // An unknown name leaves the pointer null, but the refusal that
                               // follows makes parse return before applyTo could take that null
                               // for "no set-up given".
                               wind.setup = windSetupNamed (value);
                               if (wind.setup == nullptr)
                                   return CommandLine::refusal ("--setup", wordsOf (windSetups), value);
                               return std::nullopt;
                           });
    commandLine.addOption ("--breath", "SOURCE",
                           "what blows: wheel (mod wheel times expression), cc2 (breath\n"
                           "controller), aftertouch or cc11 (expression only) (default wheel)",
                           [&wind] (const std::string& value) -> std::optional<std::string>
                           {
                               // The help above spells the sources and the default out by hand,
                               // while the refusal lists them from breathSourceTable, so a new
                               // source needs adding to that text as well.
                               wind.breathSource = breathSourceFromWord (value.c_str());
                               if (!wind.breathSource)
                                   return CommandLine::refusal ("--breath", wordsOf (breathSourceTable),
                                                                value);
                               return std::nullopt;
                           });
    const auto startRange = BreathResponse::startRange, fullRange = BreathResponse::fullRange;
    // The two numbers travel in one option because they are valid only as a pair; readBreathWindow
    // does all the checking, so no limits are passed here.
    commandLine.addOption (
        "--breath-range", "START:FULL",
        "where in the controller's travel the breath starts and where it is\n"
        "full: START " +
            CommandLine::formatRange (startRange.min, startRange.max) + ", FULL " +
            CommandLine::formatRange (fullRange.min, fullRange.max) + " and at least " +
            CommandLine::formatNumber (BreathResponse::narrowestWindow) + " above START\n(default " +
            CommandLine::formatNumber (startRange.defaultValue) + ":" +
            CommandLine::formatNumber (fullRange.defaultValue) + ")",
        [&wind] (const std::string& value) { return readBreathWindow (value, wind.breathWindow); });
    const auto curveRange = BreathResponse::curveRange;
    // The curve, like the bend range and the transposition below, goes into `wind` rather than
    // `options`, so that a later --setup cannot overwrite it.
    commandLine.addNumber ("--breath-curve", "X",
                           "breath curve, " + CommandLine::formatNumber (curveRange.min) +
                               " (soft: loud early) to " + CommandLine::formatNumber (curveRange.max) +
                               " (hard: loud late) (default " +
                               CommandLine::formatNumber (curveRange.defaultValue) + ")",
                           curveRange.min, curveRange.max, storeIn (wind.breathCurve));
    const auto bendRange = WindSettings::bendRangeRange;
    commandLine.addNumber (
        "--bend-range", "SEMITONES",
        "the pitch wheel's reach either way, " +
            rangeAndDefault (bendRange.min, bendRange.max, bendRange.defaultValue, " semitones"),
        bendRange.min, bendRange.max, storeIn (wind.bendRange));
    commandLine.addWholeNumber (
        "--transpose", "SEMITONES",
        "played notes moved by whole semitones, " +
            rangeAndDefault (WindSettings::lowestTransposition, WindSettings::highestTransposition,
                             WindSettings{}.transposition()),
        WindSettings::lowestTransposition, WindSettings::highestTransposition, wind.transposition);
    commandLine.addFlag ("--quiet", options.quiet, "no length, progress bar or summary");
    return commandLine;
}
} // namespace

std::string RenderOptions::usage()
{
    // Both objects exist only to give the readers something to refer to; nothing is parsed, and
    // just the help text leaves the function.
    RenderOptions defaults;
    WindChoices none;
    return commandLineFor (defaults, none).help();
}

std::optional<std::string> RenderOptions::parse (const std::vector<std::string>& arguments,
                                                 RenderOptions& options)
{
    // Declared before the command line, whose readers refer to it, so that it is also destroyed
    // after it.
    WindChoices wind;
    auto commandLine = commandLineFor (options, wind);
    // Plain options are written while the arguments are read, so a refusal can leave `options`
    // partly filled, without the wind choices.
    if (const auto error = commandLine.parse (arguments))
        return error;
    wind.applyTo (options);
    // Help ends the parse before the rules below, so "--help" alone is not refused for lacking
    // OUTPUT.wav.
    options.help = commandLine.helpRequested();
    if (options.help)
        return std::nullopt;
    const auto& positional = commandLine.positionalArguments();
    // Listing returns before an output is asked for, leaving both paths untouched; the caller must
    // look at listInstruments before using outputPath.
    if (options.listInstruments)
    {
        if (!positional.empty())
            return "--list-instruments renders nothing: expected no INPUT.mid or OUTPUT.wav";
        return std::nullopt;
    }
    if (!options.instrumentName.empty() && !options.profilePath.empty())
        return "--instrument and --profile each choose the tone: give one of them";

    if (options.demo && options.referencePath.empty())
        return "--demo needs a recording: add --reference FILE";
    if (!options.demo && (options.fromSeconds || options.toSeconds))
        return "--from and --to set the demo's segment: add --demo";
    // With --from 2, a --to of 2.03 is refused and 2.1 passes. The rule compares the two only when
    // both were given.
    if (options.fromSeconds && options.toSeconds && *options.toSeconds < *options.fromSeconds + 0.05)
        return "--to must be at least 0.05 s after --from";

    if (positional.empty())
        return "expected OUTPUT.wav (see --help)";
    // A demo is left with exactly one positional argument, so its inputPath always ends up empty.
    if (options.demo && positional.size() > 1)
        return "--demo plays the built-in phrase: expected only OUTPUT.wav, no INPUT.mid";
    if (positional.size() > 2)
        return "too many arguments: expected only INPUT.mid and OUTPUT.wav";

    // The output always comes last: "song.mid out.wav" gives an input and an output, while
    // "out.wav" alone leaves the input empty, which stands for the built-in phrase.
    options.inputPath = positional.size() == 2 ? positional[0] : std::string();
    options.outputPath = positional.back();

    // "tolvo-render song.mid" with the output forgotten must not turn the song into audio.
    std::string extension =
        options.outputPath.substr (std::min (options.outputPath.size(), options.outputPath.rfind ('.')));
    // Lower-cased so that SONG.MID is recognised too; the unsigned char keeps tolower defined for
    // bytes above 127. A name without a dot arrives with an empty extension, because rfind's npos
    // was cut to the string's length, where substr returns nothing instead of throwing. A dot in a
    // folder's name counts as well: "takes.d/out" yields ".d/out" and is refused below.
    std::transform (extension.begin(), extension.end(), extension.begin(),
                    [] (unsigned char c) { return (char) std::tolower (c); });
    // These names would fail the .wav test below anyway; checking them first gives the reason that
    // fits a forgotten output.
    if (extension == ".mid" || extension == ".midi" || extension == ".smf" || extension == ".kar")
        return "'" + options.outputPath + "' is a MIDI file, not OUTPUT.wav: refusing to write over it";
    // Only WAV is written: "out.mp3" would hold WAV data under a name that promises something else.
    if (extension != ".wav")
        return "'" + options.outputPath + "' does not end in .wav: tolvo-render writes WAV files only";
    return std::nullopt;
}
