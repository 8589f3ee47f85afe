#pragma once
// Reads a sub-command's arguments with CLI11. The handlers run in the order
// the arguments come, so the first mistake on the line is the one reported,
// with the command's own message. Help (-h, --help) is no CLI11 option here:
// every command prints its own text, so it reaches the extra handler.
// Every option taken must be declared in the command's CommandUsage (and
// every declared one taken), so that its help, manual page and completion
// tell of exactly the options it has.
#include <functional>
#include <map>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/cli_commands.h"
#include "cli/usage/command_usage.h"

namespace cli {

// A usage mistake; the command prints it its own way (exit status 2).
struct UsageError {
    std::string message;     // empty: the usage text says it all
    bool withUsage = false;  // the usage text follows the message
};

// The caller asked for the command's help text.
struct HelpAsked {};

class OptionParser {
public:
    using ValueHandler = std::function<void(const std::string& value)>;
    // An argument that is not one of the options: a positional, an unknown
    // option, -h or --help. afterMark: it came after "--".
    using ExtraHandler = std::function<void(const std::string& arg, bool afterMark)>;

    explicit OptionParser(const CommandUsage& usage);
    OptionParser(const OptionParser&) = delete;
    OptionParser& operator=(const OptionParser&) = delete;

    // --name alone.
    void flag(const std::string& name, std::function<void()> onSeen);
    // --name VALUE (also --name=VALUE); the next argument is taken as the
    // value whatever it looks like. Missing: UsageError{needsMessage}.
    void value(const std::string& name, std::string needsMessage, ValueHandler onValue);

    // Throws UsageError or HelpAsked, or whatever a handler throws.
    void parse(const Args& args, const ExtraHandler& onExtra);

private:
    void takeExtras();
    void declare(const std::string& name, bool takesValue);

    const CommandUsage& usage_;
    std::vector<std::string> taken_;  // the options added
    CLI::App app_;
    std::map<std::string, std::string> needs_;  // option name -> message when its value is missing
    const ExtraHandler* onExtra_ = nullptr;
    size_t extrasTaken_ = 0;
    bool afterMark_ = false;
};

// The usual reading of an extra argument: "-h"/"--help" before "--" ask for
// help, other arguments starting with '-' (not "-" itself) before "--" are
// unknown options, all else goes to positional.
OptionParser::ExtraHandler CommonExtras(std::function<void(const std::string& option)> unknownOption,
                                        std::function<void(const std::string& arg)> positional);

} // namespace cli
