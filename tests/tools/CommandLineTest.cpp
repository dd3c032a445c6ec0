// The command line the tools share: the grammar they accept, the one-line refusals they give, and the
// help they print, on a small tool of its own.

#include "CommandLine.h"

#include <gtest/gtest.h>

namespace
{
// Sets up a small tool with one option of each kind and runs argument lists through its command
// line. Parsing yields nullopt on success or the refusal text, and accepted values land in the
// tool's own fields, where the tests read them. The handlers capture the tool's address, so it has
// to stay where it was built; a copy's handlers would still write into the first one. Accepted
// input, refusals and the help text are checked in turn, each on freshly built tools so that no
// value carries over.
struct ToyTool
{
    bool verbose = false;
    int count = 1;
    // Empty until a gain is accepted, so "not given" stays distinct from any number.
    std::optional<double> gain;
    std::string name;
    CommandLine commandLine{"toy", "usage: toy [options] FILE...\n"};

    ToyTool()
    {
        commandLine.addFlag ("--verbose", verbose, "say more");
        commandLine.addWholeNumber ("--count", "N", "how many, 0 to 10", 0, 10, count);
        // The range is checked before the handler runs: 9 is refused as outside -6 to 6 and never
        // gets here.
        commandLine.addNumber ("--gain", "DB", "gain in dB, -6 to 6; 0 is\nrefused here", -6, 6,
                               [this] (double number, const std::string& value) -> std::optional<std::string>
                               {
                                   // Zero lies inside the range, so only the handler can refuse
                                   // it. The refusal quotes the argument as typed, which is why
                                   // the text comes along with the number.
                                   if (number == 0.0)
                                       return CommandLine::refusal ("--gain", "a gain other than 0", value);
                                   gain = number;
                                   return std::nullopt;
                               });
        commandLine.addOption ("--name", "TEXT", "a name",
                               [this] (const std::string& value) -> std::optional<std::string>
                               {
                                   // Reached when an empty argument follows the option; with no
                                   // argument after it, parsing itself answers "needs a value".
                                   if (value.empty())
                                       return "option --name needs a name";
                                   name = value;
                                   return std::nullopt;
                               });
    }
};
} // namespace

TEST (CommandLineTest, ReadsOptionsAsTheToolsAlwaysHave)
{
    ToyTool tool;
    // The second "--count" is consumed as the name, which leaves "/b.wav" a file; read as an
    // option, it would have taken "/b.wav" for its number.
    ASSERT_EQ (tool.commandLine.parse ({"a.wav", "--count", "3", "--gain=-1.5", "--verbose", "--name",
                                        "--count", "/b.wav", "--count=4"}),
               std::nullopt);
    EXPECT_TRUE (tool.verbose);
    EXPECT_EQ (tool.count, 4) << "the last of an option given twice counts";
    EXPECT_EQ (tool.gain, -1.5);
    EXPECT_EQ (tool.name, "--count") << "a value is the next argument, whatever it looks like";
    EXPECT_EQ (tool.commandLine.positionalArguments(), (std::vector<std::string>{"a.wav", "/b.wav"}))
        << "a leading slash is a path on every system, never an option";
    EXPECT_FALSE (tool.commandLine.helpRequested());

    for (const char* help : {"--help", "-h"})
    {
        ToyTool asking;
        ASSERT_EQ (asking.commandLine.parse ({"a.wav", help}), std::nullopt);
        EXPECT_TRUE (asking.commandLine.helpRequested()) << help;
    }
}

TEST (CommandLineTest, RefusesWithTheFirstReasonOnOneLine)
{
    // Lists with two mistakes appear in both orders, because the earlier one must win whatever its
    // kind. "-1" is a value after --count but an unknown option alone, and "--count=" already
    // carries an empty value, so the "3" behind it is not used.
    const struct
    {
        std::vector<std::string> arguments;
        const char* reason;
    } cases[] = {
        {{"--loud", "a.wav"}, "unknown option '--loud'"},
        {{"--loud=3"}, "unknown option '--loud'"},
        {{"-x", "a.wav"}, "unknown option '-x'"},
        {{"-1"}, "unknown option '-1'"},
        {{"--", "a.wav"}, "unknown option '--'"},
        {{"a.wav", "--count"}, "option --count needs a value"},
        {{"--name"}, "option --name needs a value"},
        {{"--name", ""}, "option --name needs a name"},
        {{"--count", "11"}, "option --count takes a number from 0 to 10, not '11'"},
        {{"--count", "-1"}, "option --count takes a number from 0 to 10, not '-1'"},
        {{"--count", "2.5"}, "option --count takes a whole number, not '2.5'"},
        {{"--count", "3k"}, "option --count takes a number from 0 to 10, not '3k'"},
        {{"--count", "1e999"}, "option --count takes a number from 0 to 10, not '1e999'"},
        {{"--count", "nan"}, "option --count takes a number from 0 to 10, not 'nan'"},
        {{"--count=", "3"}, "option --count takes a number from 0 to 10, not ''"},
        {{"--verbose=1"}, "unknown option '--verbose'"},
        {{"-hx"}, "unknown option '-hx'"},
        {{"--count", ""}, "option --count takes a number from 0 to 10, not ''"},
        {{"--gain", "0"}, "option --gain takes a gain other than 0, not '0'"},
        {{"--count", "12", "--gain", "9"}, "option --count takes a number from 0 to 10, not '12'"},
        {{"--gain", "9", "--count", "12"}, "option --gain takes a number from -6 to 6, not '9'"},
        {{"--loud", "--count", "12"}, "unknown option '--loud'"},
        {{"--count", "12", "--loud"}, "option --count takes a number from 0 to 10, not '12'"},
        {{"--loud", "--count"}, "unknown option '--loud'"},
        {{"-1", "--verbose=1"}, "unknown option '-1'"},
    };
    for (const auto& c : cases)
    {
        ToyTool tool;
        // The expected reason is wrapped as an optional string, so the texts are compared and a
        // parse that succeeds counts as a mismatch.
        EXPECT_EQ (tool.commandLine.parse (c.arguments), std::optional<std::string> (c.reason))
            << ::testing::PrintToString (c.arguments);
    }
}

// Options in the order they were declared, values named, descriptions from the 20th column (a long
// name gets a line of its own), --help last.
TEST (CommandLineTest, HelpListsTheOptionsInTheirOrder)
{
    ToyTool tool;
    // With its indent the name takes 22 characters, past the 20 before the descriptions. Declared
    // after all the others, it also shows that --help still comes last.
    tool.commandLine.addFlag ("--a-rather-long-flag", tool.verbose, "one that does not fit");
    // The line break inside the --gain description must continue under the description column, 20
    // spaces in.
    EXPECT_EQ (tool.commandLine.help(), "usage: toy [options] FILE...\n"
                                        "\n"
                                        "options:\n"
                                        "  --verbose         say more\n"
                                        "  --count N         how many, 0 to 10\n"
                                        "  --gain DB         gain in dB, -6 to 6; 0 is\n"
                                        "                    refused here\n"
                                        "  --name TEXT       a name\n"
                                        "  --a-rather-long-flag\n"
                                        "                    one that does not fit\n"
                                        "  --help            show this text\n");
}
