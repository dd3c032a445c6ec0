#include "RenderOptions.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace
{
// The whole text must be a finite number: "48k", "1e999" or "" are refused, not half-read.
std::optional<double> parseNumber (const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod (text.c_str(), &end);
    if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite (value))
        return std::nullopt;
    return value;
}

std::string formatNumber (double v)
{
    auto s = std::to_string (v);
    s.erase (s.find_last_not_of ('0') + 1);
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    return s;
}

std::string describe (double low, double high)
{
    return formatNumber (low) + " to " + formatNumber (high);
}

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
} // namespace

std::string RenderOptions::usage()
{
    std::string text =
        "usage: tolvo-render [options] [INPUT.mid] OUTPUT.wav\n"
        "       tolvo-render --reference FILE --demo [--from A] [--to B] [options] OUTPUT.wav\n"
        "Renders a Standard MIDI File through the instrument into a stereo WAV file; without\n"
        "INPUT.mid it plays the instrument's built-in phrase.\n"
        "\n"
        "options:\n"
        "  --reference FILE  a recording (WAV, AIFF, FLAC, Ogg, MP3) played from its start beside\n"
        "                    the instrument, at the reference level\n"
        "  --demo            what \"Ref + synth\" plays: the recording from A to B, then the\n"
        "                    built-in phrase answering it (needs --reference, takes no INPUT.mid)\n"
        "  --from SECONDS    the demo's loop point A (default 0)\n"
        "  --to SECONDS      the demo's loop point B (default the recording's end)\n"
        "  --rate HZ         sample rate, 8000 to 192000 (default 48000)\n"
        "  --block N         samples per processing block, 1 to 65536 (default 512)\n"
        "  --bits 16|24|32   sample format; 32 is floating point (default 24)\n";

    // The instrument's own parameters: ranges, units and defaults as the plug-in shows them.
    for (const auto& option : parameterOptions)
    {
        const auto& row = *findParameter (option.parameterId);
        auto line = "  " + std::string (option.name) + " " + option.valueName;
        line.resize (std::max<size_t> (line.size() + 1, 20), ' ');
        text += line + option.description + ", " + describe (row.min, row.max) + row.suffix +
                " (default " + formatNumber (row.defaultValue) + ")\n";
    }

    text += "  --tail SECONDS    time rendered after the last event, 0 to 3600 (default 4)\n"
            "  --max-length SECONDS\n"
            "                    the longest render allowed, 1 to " +
            formatNumber (maxLengthLimitSeconds) + " (default " + formatNumber (defaultMaxLengthSeconds) +
            ", six hours)\n"
            "  --breath SOURCE   what blows: wheel (mod wheel times expression), cc2 (breath\n"
            "                    controller), aftertouch or cc11 (expression only) (default wheel)\n"
            "  --quiet           no length, progress bar or summary\n"
            "  --help            show this text\n";
    return text;
}

std::optional<std::string> RenderOptions::parse (const std::vector<std::string>& arguments,
                                                 RenderOptions& options)
{
    std::vector<std::string> positional;

    for (size_t i = 0; i < arguments.size(); ++i)
    {
        std::string name = arguments[i];

        if (name == "--help" || name == "-h")
        {
            options.help = true;
            continue;
        }
        if (name == "--quiet")
        {
            options.quiet = true;
            continue;
        }
        if (name == "--demo")
        {
            options.demo = true;
            continue;
        }
        if (name.size() < 2 || name.compare (0, 2, "--") != 0 || name == "--")
        {
            if (name.size() > 1 && name[0] == '-' && name != "-")
                return "unknown option '" + name + "'";
            positional.push_back (name);
            continue;
        }

        // Options with a value: "--rate 44100" or "--rate=44100".
        std::string value;
        bool haveValue = false;
        if (const auto equals = name.find ('='); equals != std::string::npos)
        {
            value = name.substr (equals + 1);
            name = name.substr (0, equals);
            haveValue = true;
        }

        if (name == "--reference")
        {
            if (!haveValue)
            {
                if (i + 1 >= arguments.size())
                    return "option --reference needs a value";
                value = arguments[++i];
            }
            if (value.empty())
                return "option --reference needs a file name";
            options.referencePath = value;
            continue;
        }

        if (name == "--breath")
        {
            if (!haveValue)
            {
                if (i + 1 >= arguments.size())
                    return "option --breath needs a value";
                value = arguments[++i];
            }
            const auto source = breathSourceFromWord (value.c_str());
            if (!source)
                return "option --breath takes wheel, cc2, aftertouch or cc11, not '" + value + "'";
            options.breathSource = *source;
            continue;
        }

        const struct
        {
            const char* name;
            double low, high;
        } ranges[] = {{"--rate", 8000, 192000},
                      {"--block", 1, 65536},
                      {"--bits", 16, 32},
                      {"--tail", 0, 3600},
                      {"--from", 0, 86400},
                      {"--to", 0, 86400},
                      {"--max-length", 1, maxLengthLimitSeconds}};

        const ParameterSpec* parameter = nullptr;
        for (const auto& option : parameterOptions)
            if (name == option.name)
                parameter = findParameter (option.parameterId);

        const auto* range = std::find_if (std::begin (ranges), std::end (ranges),
                                          [&name] (const auto& r) { return name == r.name; });
        if (range == std::end (ranges) && parameter == nullptr)
            return "unknown option '" + name + "'";
        const double low = parameter != nullptr ? parameter->min : range->low;
        const double high = parameter != nullptr ? parameter->max : range->high;

        if (!haveValue)
        {
            if (i + 1 >= arguments.size())
                return "option " + name + " needs a value";
            value = arguments[++i];
        }

        const auto number = parseNumber (value);
        if (!number || *number < low || *number > high)
            return "option " + name + " takes a number from " + describe (low, high) + ", not '" + value +
                   "'";

        const double v = *number;
        const bool whole = v == std::floor (v);
        if (parameter != nullptr)
            options.parameterValues[parameterIndex (*parameter)] = (float) v;
        else if (name == "--rate" || name == "--block")
        {
            if (!whole)
                return "option " + name + " takes a whole number, not '" + value + "'";
            (name == "--rate" ? options.sampleRate : options.blockSize) = (int) v;
        }
        else if (name == "--bits")
        {
            if (v != 16 && v != 24 && v != 32)
                return "option --bits takes 16, 24 or 32, not '" + value + "'";
            options.bitsPerSample = (int) v;
        }
        else if (name == "--max-length")
            options.maxLengthSeconds = v;
        else if (name == "--from")
            options.fromSeconds = v;
        else if (name == "--to")
            options.toSeconds = v;
        else
            options.tailSeconds = v;
    }

    if (options.help)
        return std::nullopt;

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
