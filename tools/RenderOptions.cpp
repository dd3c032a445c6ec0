#include "RenderOptions.h"

#include "CommandLine.h"

#include <algorithm>
#include <cctype>

namespace
{
// The options that set one of the instrument's parameters; range and default come from its table row.
const struct
{
    const char* name;
    const char* parameterId;
    const char* valueName;
    const char* description;
} parameterOptions[] = {
    {"--level", "level", "DB", "master level"},
    {"--room", "room", "X", "reverb amount"},
    {"--a4", "a4", "HZ", "tuning of A4"},
    {"--ref-level", "refLevel", "DB", "reference level"},
};

const ParameterSpec* findParameter (const std::string& id)
{
    for (const auto& row : parameterTable)
        if (id == row.id)
            return &row;
    return nullptr;
}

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
    return CommandLine::formatRange (low, high) + unit + " (default " +
           CommandLine::formatNumber (defaultValue) + ")";
}

// A reader that keeps the number as it is.
template <typename Number> CommandLine::NumberReader storeIn (std::optional<Number>& target)
{
    return [&target] (double number, const std::string&) -> std::optional<std::string>
    {
        target = static_cast<Number> (number);
        return std::nullopt;
    };
}

CommandLine::NumberReader storeIn (double& target)
{
    return [&target] (double number, const std::string&) -> std::optional<std::string>
    {
        target = number;
        return std::nullopt;
    };
}

// Every option of tolvo-render, writing into `options`, in the order --help lists them.
CommandLine commandLineFor (RenderOptions& options)
{
    CommandLine commandLine (
        "tolvo-render",
        "usage: tolvo-render [options] [INPUT.mid] OUTPUT.wav\n"
        "       tolvo-render --reference FILE --demo [--from A] [--to B] [options] OUTPUT.wav\n"
        "Renders a Standard MIDI File through the instrument into a stereo WAV file; without\n"
        "INPUT.mid it plays the instrument's built-in phrase.\n");
    const RenderOptions defaults;

    commandLine.addOption ("--reference", "FILE",
                           "a recording (WAV, AIFF, FLAC, Ogg, MP3) played from its start beside\n"
                           "the instrument, at the reference level",
                           [&options] (const std::string& value) -> std::optional<std::string>
                           {
                               if (value.empty())
                                   return "option --reference needs a file name";
                               options.referencePath = value;
                               return std::nullopt;
                           });
    commandLine.addFlag ("--demo", options.demo,
                         "what \"Ref + synth\" plays: the recording from A to B, then the\n"
                         "built-in phrase answering it (needs --reference, takes no INPUT.mid)");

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
                               if (bits != 16 && bits != 24 && bits != 32)
                                   return CommandLine::refusal ("--bits", "16, 24 or 32", value);
                               options.bitsPerSample = (int) bits;
                               return std::nullopt;
                           });

    // The instrument's own parameters: ranges, units and defaults as the plug-in shows them.
    for (const auto& option : parameterOptions)
    {
        const auto& row = *findParameter (option.parameterId);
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
    commandLine.addOption ("--breath", "SOURCE",
                           "what blows: wheel (mod wheel times expression), cc2 (breath\n"
                           "controller), aftertouch or cc11 (expression only) (default wheel)",
                           [&options] (const std::string& value) -> std::optional<std::string>
                           {
                               const auto source = breathSourceFromWord (value.c_str());
                               if (!source)
                                   return CommandLine::refusal ("--breath", "wheel, cc2, aftertouch or cc11",
                                                                value);
                               options.breathSource = *source;
                               return std::nullopt;
                           });
    commandLine.addFlag ("--quiet", options.quiet, "no length, progress bar or summary");
    return commandLine;
}
} // namespace

std::string RenderOptions::usage()
{
    RenderOptions defaults;
    return commandLineFor (defaults).help();
}

std::optional<std::string> RenderOptions::parse (const std::vector<std::string>& arguments,
                                                 RenderOptions& options)
{
    auto commandLine = commandLineFor (options);
    if (const auto error = commandLine.parse (arguments))
        return error;
    options.help = commandLine.helpRequested();
    if (options.help)
        return std::nullopt;
    const auto& positional = commandLine.positionalArguments();

    if (options.demo && options.referencePath.empty())
        return "--demo needs a recording: add --reference FILE";
    if (!options.demo && (options.fromSeconds || options.toSeconds))
        return "--from and --to set the demo's segment: add --demo";
    if (options.fromSeconds && options.toSeconds && *options.toSeconds < *options.fromSeconds + 0.05)
        return "--to must be at least 0.05 s after --from";

    if (positional.empty())
        return "expected OUTPUT.wav (see --help)";
    if (options.demo && positional.size() > 1)
        return "--demo plays the built-in phrase: expected only OUTPUT.wav, no INPUT.mid";
    if (positional.size() > 2)
        return "too many arguments: expected only INPUT.mid and OUTPUT.wav";

    options.inputPath = positional.size() == 2 ? positional[0] : std::string();
    options.outputPath = positional.back();

    // "tolvo-render song.mid" with the output forgotten must not turn the song into audio.
    std::string extension =
        options.outputPath.substr (std::min (options.outputPath.size(), options.outputPath.rfind ('.')));
    std::transform (extension.begin(), extension.end(), extension.begin(),
                    [] (unsigned char c) { return (char) std::tolower (c); });
    if (extension == ".mid" || extension == ".midi" || extension == ".smf" || extension == ".kar")
        return "'" + options.outputPath + "' is a MIDI file, not OUTPUT.wav: refusing to write over it";
    // Only WAV is written: "out.mp3" would hold WAV data under a name that promises something else.
    if (extension != ".wav")
        return "'" + options.outputPath + "' does not end in .wav: tolvo-render writes WAV files only";
    return std::nullopt;
}
