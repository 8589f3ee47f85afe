#include "cli/option_parser.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace cli {

namespace {

// A declaration that does not match the code is the program's own fault:
// it stops at once, on any command line, so no test run can miss it.
[[noreturn]] void undeclared(const CommandUsage& usage, const std::string& what)
{
    std::fprintf(stderr, "pellicor-cli %s: %s (every option is declared in cli/usage/)\n", usage.name.c_str(), what.c_str());
    std::abort();
}

} // namespace

OptionParser::OptionParser(const CommandUsage& usage) : usage_(usage)
{
    app_.set_help_flag();
    // Everything CLI11 does not know (positionals, unknown options, help)
    // waits in its list of extras, in command-line order, for takeExtras.
    app_.allow_extras();
}

void OptionParser::declare(const std::string& name, bool takesValue)
{
    const OptionName* declared = FindOptionName(usage_, name);
    if (!declared) undeclared(usage_, "the option " + name + " is not declared");
    if (declared->value.empty() == takesValue)
        undeclared(usage_, "the option " + name + (takesValue ? " is declared without a value" : " is declared with a value"));
    taken_.push_back(name);
}

void OptionParser::flag(const std::string& name, std::function<void()> onSeen)
{
    declare(name, false);
    app_.add_option(name,
                    [this, name, onSeen = std::move(onSeen)](const CLI::results_t& results) {
                        takeExtras();
                        // CLI11 takes --flag=VALUE; a flag here has no value.
                        const std::string given = results.empty() ? std::string() : results.back();
                        if (!given.empty() && given != "true")
                            (*onExtra_)(name + "=" + given, false);
                        else
                            onSeen();
                        return true;
                    })
        ->expected(0)
        ->trigger_on_parse();
}

void OptionParser::value(const std::string& name, std::string needsMessage, ValueHandler onValue)
{
    declare(name, true);
    needs_[name] = std::move(needsMessage);
    app_.add_option(name,
                    [this, onValue = std::move(onValue)](const CLI::results_t& results) {
                        takeExtras();
                        onValue(results.back());
                        return true;
                    })
        ->expected(1)
        ->trigger_on_parse();
}

// Hands on the extras CLI11 has set aside since the last call. CLI11 keeps
// the "--" mark among them; what follows it is never an option.
void OptionParser::takeExtras()
{
    const std::vector<std::string> extras = app_.remaining();
    for (; extrasTaken_ < extras.size(); ++extrasTaken_) {
        const std::string& arg = extras[extrasTaken_];
        if (arg == "--" && !afterMark_) afterMark_ = true;
        else (*onExtra_)(arg, afterMark_);
    }
}

void OptionParser::parse(const Args& args, const ExtraHandler& onExtra)
{
    for (const OptionName* n : OptionNames(usage_))
        if (n->name != "-h" && n->name != "--help" && std::find(taken_.begin(), taken_.end(), n->name) == taken_.end())
            undeclared(usage_, "the declared option " + n->name + " is not taken");
    onExtra_ = &onExtra;
    std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them from the back
    try {
        app_.parse(reversed);
    } catch (const CLI::ArgumentMismatch& e) {
        // Only a value option at the very end lacks its value.
        takeExtras();
        const std::string& last = args.back();
        const auto known = needs_.find(last.substr(0, last.find('=')));
        if (known != needs_.end()) throw UsageError{known->second};
        throw UsageError{e.what()};
    } catch (const CLI::ParseError& e) {
        takeExtras();
        throw UsageError{e.what()};
    }
    takeExtras();
}

OptionParser::ExtraHandler CommonExtras(std::function<void(const std::string& option)> unknownOption,
                                        std::function<void(const std::string& arg)> positional)
{
    return [unknownOption = std::move(unknownOption), positional = std::move(positional)](const std::string& arg,
                                                                                           bool afterMark) {
        if (!afterMark && (arg == "-h" || arg == "--help")) throw HelpAsked{};
        if (!afterMark && arg.size() > 1 && arg[0] == '-') unknownOption(arg);
        else positional(arg);
    };
}

} // namespace cli
