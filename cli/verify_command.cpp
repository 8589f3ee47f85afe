// pellicor-cli verify FILE.pst: structural check of a PST file.
#include <cstdio>
#include <exception>

#include "cli/cli_commands.h"
#include "cli/option_parser.h"
#include "cli/terminal_text.h"
#include "pst/check/pst_checker.h"

namespace cli {

namespace {

void printUsage(std::FILE* to)
{
    std::fprintf(to,
                 "Usage: pellicor-cli verify [--strict] FILE.pst\n\n"
                 "Checks the structure of a PST file: header, pages, blocks, B-trees, allocation maps,\n"
                 "reference counts, heaps, property and table contexts, and the folder, message and\n"
                 "attachment objects. Prints one line per problem.\n"
                 "Deviations that Outlook's own files show are printed as warnings; --strict counts\n"
                 "them as problems (for files this program writes).\n"
                 "Exit status: 0 valid (warnings allowed), 1 problems found, 2 usage error or unreadable file.\n");
}

} // namespace

int verifyCommand(const Args& args)
{
    pst::check::CheckOptions options;
    std::string path;
    OptionParser parser;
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
        return 0;
    } catch (const UsageError&) {
        printUsage(stderr);
        return 2;
    }
    pst::check::CheckResult result;
    try {
        result = pst::check::checkPstFile(path, options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pellicor-cli verify: %s\n", TerminalText(e.what()).c_str());
        return 2;
    }
    for (const auto& w : result.warnings) std::printf("warning: %s\n", TerminalText(w).c_str());
    for (const auto& e : result.errors) std::printf("error: %s\n", TerminalText(e).c_str());
    if (result.suppressedErrors)
        std::printf("error: %zu further problems not listed\n", result.suppressedErrors);
    const size_t problems = result.errors.size() + result.suppressedErrors;
    if (problems == 0) {
        std::printf("%s: valid (%zu warnings)\n", TerminalText(path).c_str(), result.warnings.size());
        return 0;
    }
    std::fprintf(stderr, "%s: %zu problems\n", TerminalText(path).c_str(), problems);
    return 1;
}

} // namespace cli
