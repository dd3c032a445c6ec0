#include "CommandLine.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

namespace
{
// Why the command line is refused, carried out of CLI11's parse to CommandLine::parse.
struct Refusal : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Refuses a fraction, then hands the whole number on.
CommandLine::NumberReader wholeNumberInto (const std::string& name, std::function<void (int)> store)
{
    return [name, store = std::move (store)] (double number,
                                              const std::string& value) -> std::optional<std::string>
    {
        if (number != std::floor (number))
            return CommandLine::refusal (name, "a whole number", value);
        store ((int) number);
        return std::nullopt;
    };
}

bool takesValue (const CLI::Option& option)
{
    return option.get_items_expected_max() > 0;
}

// The help as the tools have always printed it: the summary, then "options:" with one option a line
// (only its long name, and the value's name), descriptions from the 20th column, --help last.
class ToolHelpFormatter : public CLI::Formatter
{
public:
    ToolHelpFormatter (std::string summaryText, const CLI::Option* helpFlag)
        : summary (std::move (summaryText)), help (helpFlag)
    {
        column_width (20);
    }

    std::string make_help (const CLI::App* app, std::string, CLI::AppFormatMode) const override
    {
        auto options = app->get_options ([this] (const CLI::Option* option)
                                         { return option->nonpositional() && option != help; });
        options.push_back (help);
        return summary + make_group ("options", false, options);
    }

    std::string make_option_name (const CLI::Option* option, bool) const override
    {
        return option->get_name (false, false);
    }

    std::string make_option_opts (const CLI::Option* option) const override
    {
        const auto valueName = option->get_type_name();
        return valueName.empty() ? std::string() : " " + valueName;
    }

private:
    std::string summary;
    const CLI::Option* help;
};
} // namespace

struct CommandLine::Parser
{
    explicit Parser (const std::string& toolName) : app ("", toolName) {}

    // The first argument read so far that names no option of ours: an unknown one, "--" among them
    // (the tools never took it as the end of the options), or "-1", which CLI11 lets through as a
    // file name. "-h" is --help's short form, kept from CLI11, which would read "-hq" as "-h -q".
    std::optional<std::string> unknownOption() const
    {
        for (const auto& unknown : app.remaining())
            if (unknown != "-h")
                // "--loud=3" is the option "--loud".
                return named (unknown.rfind ("--", 0) == 0 ? unknown.substr (0, unknown.find ('='))
                                                           : unknown);
        for (const auto& argument : positionalOption->results())
            if (argument.size() > 1 && argument[0] == '-')
                return named (argument);
        return std::nullopt;
    }

    // A flag takes no value: "--quiet=1" names no option the tools know. CLI11 gives the value "true"
    // when there is none.
    const CLI::Option* addFlag (const std::string& name, bool& target, const std::string& description)
    {
        return app
            .add_option (
                name,
                [this, name, &target] (const CLI::results_t& values)
                {
                    if (values.empty() || values.back() != "true")
                        throw Refusal (unknownOption().value_or (named (name)));
                    target = true;
                    return true;
                },
                description)
            ->expected (0)
            ->trigger_on_parse();
    }

    static std::string named (const std::string& unknown) { return "unknown option '" + unknown + "'"; }

    CLI::App app;
    std::vector<std::string> positional;
    const CLI::Option* positionalOption = nullptr;
    bool help = false;
};

CommandLine::CommandLine (std::string toolName, std::string summary)
    : parser (std::make_unique<Parser> (toolName))
{
    auto& app = parser->app;
    // Unknown options are collected and named by parse(); "/x" is a path on every system.
    app.allow_extras();
    app.allow_windows_style_options (false);
    app.set_help_flag();
    parser->positionalOption = app.add_option ("arguments", parser->positional);
    const auto* help = parser->addFlag ("--help", parser->help, "show this text");
    app.formatter (std::make_shared<ToolHelpFormatter> (std::move (summary), help));
}

CommandLine::~CommandLine() = default;
CommandLine::CommandLine (CommandLine&&) noexcept = default;
CommandLine& CommandLine::operator= (CommandLine&&) noexcept = default;

void CommandLine::addFlag (const std::string& name, bool& target, const std::string& description)
{
    parser->addFlag (name, target, description);
}

void CommandLine::addOption (const std::string& name, const std::string& valueName,
                             const std::string& description, ValueReader read)
{
    // Read as each one comes, so the first bad argument is the one named.
    parser->app
        .add_option (
            name,
            [read = std::move (read), &parser = *parser] (const CLI::results_t& values)
            {
                if (auto reason = read (values.empty() ? std::string() : values.back()))
                    throw Refusal (parser.unknownOption().value_or (*reason));
                return true;
            },
            description)
        ->type_name (valueName)
        ->expected (1)
        ->trigger_on_parse();
}

void CommandLine::addNumber (const std::string& name, const std::string& valueName,
                             const std::string& description, double low, double high, NumberReader read)
{
    addOption (
        name, valueName, description,
        [name, low, high, read = std::move (read)] (const std::string& value) -> std::optional<std::string>
        {
            const auto number = readNumber (value);
            if (!number || *number < low || *number > high)
                return refusal (name, "a number from " + formatRange (low, high), value);
            return read (*number, value);
        });
}

void CommandLine::addWholeNumber (const std::string& name, const std::string& valueName,
                                  const std::string& description, int low, int high, int& target)
{
    addNumber (name, valueName, description, low, high,
               wholeNumberInto (name, [&target] (int number) { target = number; }));
}

void CommandLine::addWholeNumber (const std::string& name, const std::string& valueName,
                                  const std::string& description, int low, int high,
                                  std::optional<int>& target)
{
    addNumber (name, valueName, description, low, high,
               wholeNumberInto (name, [&target] (int number) { target = number; }));
}

std::optional<std::string> CommandLine::parse (const std::vector<std::string>& arguments)
{
    auto& app = parser->app;
    // Whatever else CLI11 refuses, on one line.
    const auto unreadable = [] (const CLI::Error& error)
    {
        std::string reason = error.what();
        std::replace (reason.begin(), reason.end(), '\n', ' ');
        return "cannot read the command line: " + reason;
    };

    // "--rate=" gives --rate an empty value, as the tools always read it; CLI11 would take the next
    // argument instead.
    std::vector<std::string> spelledOut;
    for (const auto& argument : arguments)
    {
        const auto* option = argument.size() > 3 && argument.rfind ("--", 0) == 0 && argument.back() == '='
                                 ? app.get_option_no_throw (argument.substr (0, argument.size() - 1))
                                 : nullptr;
        if (option != nullptr && takesValue (*option))
        {
            spelledOut.push_back (argument.substr (0, argument.size() - 1));
            spelledOut.emplace_back();
        }
        else
            spelledOut.push_back (argument);
    }

    try
    {
        // CLI11 takes the arguments last first.
        app.parse (std::vector<std::string> (spelledOut.rbegin(), spelledOut.rend()));
    }
    catch (const Refusal& refused)
    {
        return refused.what();
    }
    catch (const CLI::ArgumentMismatch& mismatch)
    {
        // An option takes the next argument whatever it looks like, so a value is missing only when
        // the option came last.
        const auto& last = spelledOut.back();
        if (const auto* option = app.get_option_no_throw (last); option != nullptr && takesValue (*option))
            return parser->unknownOption().value_or ("option " + last + " needs a value");
        return unreadable (mismatch);
    }
    catch (const CLI::ParseError& error)
    {
        return unreadable (error);
    }

    if (auto unknown = parser->unknownOption())
        return unknown;
    const auto unread = app.remaining();
    if (std::find (unread.begin(), unread.end(), "-h") != unread.end())
        parser->help = true;
    return std::nullopt;
}

const std::vector<std::string>& CommandLine::positionalArguments() const
{
    return parser->positional;
}

bool CommandLine::helpRequested() const
{
    return parser->help;
}

std::string CommandLine::help() const
{
    return parser->app.help();
}

std::string CommandLine::refusal (const std::string& name, const std::string& expected,
                                  const std::string& value)
{
    return "option " + name + " takes " + expected + ", not '" + value + "'";
}

std::optional<double> CommandLine::readNumber (const std::string& text)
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

std::string CommandLine::formatNumber (double number)
{
    auto text = std::to_string (number);
    text.erase (text.find_last_not_of ('0') + 1);
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

std::string CommandLine::formatRange (double low, double high)
{
    return formatNumber (low) + " to " + formatNumber (high);
}

int CommandLine::fail (const std::string& toolName, const std::string& reason, int exitStatus)
{
    std::cerr << toolName << ": " << reason << std::endl;
    return exitStatus;
}
