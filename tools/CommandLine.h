#pragma once

// The command line of a Tolvo tool: options declared once, read by CLI11, refused in one line of our
// own words, and listed by --help in the order they were declared. Plain C++; CLI11 stays inside
// CommandLine.cpp.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CommandLine
{
public:
    // Reads an option's value; returns the one-line reason when the value is refused.
    using ValueReader = std::function<std::optional<std::string> (const std::string& value)>;
    using NumberReader = std::function<std::optional<std::string> (double number, const std::string& value)>;

    // `summary` opens the help: the usage lines and what the tool does, each line ending in '\n'.
    CommandLine (std::string toolName, std::string summary);
    ~CommandLine();
    CommandLine (CommandLine&&) noexcept;
    CommandLine& operator= (CommandLine&&) noexcept;

    // `name` is the long form, "--quiet"; a description may run over lines joined by '\n'.
    void addFlag (const std::string& name, bool& target, const std::string& description);
    // `valueName` stands for the value in the help: "--reference FILE".
    void addOption (const std::string& name, const std::string& valueName, const std::string& description,
                    ValueReader read);
    // The whole text must be a finite number from low to high ("48k", "1e999" and "" are refused, not
    // half-read); `read` may refuse it further.
    void addNumber (const std::string& name, const std::string& valueName, const std::string& description,
                    double low, double high, NumberReader read);
    void addWholeNumber (const std::string& name, const std::string& valueName,
                         const std::string& description, int low, int high, int& target);
    // The same, for an option whose absence counts: `target` stays empty unless it is given.
    void addWholeNumber (const std::string& name, const std::string& valueName,
                         const std::string& description, int low, int high, std::optional<int>& target);

    // Reads the arguments after the program name, each option's value as it comes: the next argument
    // whatever it looks like, or what follows '=' ("--rate=" is an empty value). Flags take no value,
    // short options do not bundle, and "-h" is --help. On failure returns the first one-line reason; an
    // option given twice keeps its last value.
    std::optional<std::string> parse (const std::vector<std::string>& arguments);

    // What parse() left: the arguments that are no options, in order.
    const std::vector<std::string>& positionalArguments() const;
    bool helpRequested() const;

    // The summary, then every option with its description, "--help" last.
    std::string help() const;

    // "option --bits takes 16, 24 or 32, not '20'"
    static std::string refusal (const std::string& name, const std::string& expected,
                                const std::string& value);
    // The whole text as a finite number, or nothing: for values that hold more than one number.
    static std::optional<double> readNumber (const std::string& text);
    // A number as the help and the refusals show it: "0.3", "-48", "446".
    static std::string formatNumber (double number);
    // "-48 to 6"
    static std::string formatRange (double low, double high);

    // Says why a run failed, as one line on standard error after the tool's name; returns `exitStatus`.
    static int fail (const std::string& toolName, const std::string& reason, int exitStatus);

    // The exit status of a command line that could not be read.
    static constexpr int usageExitStatus = 2;

private:
    struct Parser;
    std::unique_ptr<Parser> parser;
};
