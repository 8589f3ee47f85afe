#include "cli/option_parser.h"

#include <algorithm>

namespace cli {

OptionParser::OptionParser()
{
    app_.set_help_flag();
    // Everything CLI11 does not know (positionals, unknown options, help)
    // waits in its list of extras, in command-line order, for takeExtras.
    app_.allow_extras();
}

void OptionParser::flag(const std::string& name, std::function<void()> onSeen)
{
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
