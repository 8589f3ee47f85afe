// pellicor-cli verify FILE.pst: structural check of a PST file.
#include <cstdio>
#include <exception>

#include "cli/cli_commands.h"
#include "cli/option_parser.h"
#include "cli/terminal_text.h"
#include "cli/usage/help_text.h"
#include "engine/exit_status.h"
#include "pst/check/pst_checker.h"

namespace cli {

namespace {

void printUsage(std::FILE* to)
{
    std::fputs(HelpText(VerifyUsage()).c_str(), to);
}

} // namespace

int verifyCommand(const Args& args)
{
    pst::check::CheckOptions options;
    std::string path;
    OptionParser parser(VerifyUsage());
    parser.flag("--strict", [&options] { options.strict = true; });
    try {
        parser.parse(args, [&](const std::string& arg, bool afterMark) {
            if (args.size() == 1 && (arg == "--help" || arg == "-h")) throw HelpAsked{};
            if (arg.empty() || (!afterMark && arg[0] == '-') || !path.empty()) throw UsageError{"", true};
            path = arg;
        });
        if (path.empty()) throw UsageError{"", true};
    } catch (const HelpAsked&) {
        printUsage(stdout);
        return engine::kExitCompleted;
    } catch (const UsageError&) {
        printUsage(stderr);
        return engine::kExitUsage;
    }
    pst::check::CheckResult result;
    try {
        result = pst::check::checkPstFile(path, options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pellicor-cli verify: %s\n", TerminalText(e.what()).c_str());
        return engine::kExitUsage;
    }
    for (const auto& w : result.warnings) std::printf("warning: %s\n", TerminalText(w).c_str());
    for (const auto& e : result.errors) std::printf("error: %s\n", TerminalText(e).c_str());
    if (result.suppressedErrors)
        std::printf("error: %zu further problems not listed\n", result.suppressedErrors);
    const size_t problems = result.errors.size() + result.suppressedErrors;
    if (problems == 0) {
        std::printf("%s: valid (%zu warnings)\n", TerminalText(path).c_str(), result.warnings.size());
        return engine::kExitCompleted;
    }
    std::fprintf(stderr, "%s: %zu problems\n", TerminalText(path).c_str(), problems);
    return engine::kExitFailures;
}

} // namespace cli
