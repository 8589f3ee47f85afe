// pellicor-cli copy [--keep-store-id] SOURCE.pst NEW.pst: a whole copy of a
// store (every folder below the root with its regular and associated items,
// the store's properties and the source's node ids) into a new compact file.
#include <cstdio>
#include <exception>
#include <string>

#include "cli/cli_commands.h"
#include "cli/hidden_file_on_signal.h"
#include "cli/terminal_text.h"
#include "cli/option_parser.h"
#include "cli/usage/help_text.h"
#include "pst/messaging/property_access.h"
#include "pst/messaging/pst_reader.h"
#include "pst/messaging/store_copier.h"
#include "engine/exit_status.h"

namespace cli {
namespace {

void printUsage(std::FILE* to)
{
    std::fputs(HelpText(CopyUsage()).c_str(), to);
}

} // namespace

int copyCommand(const Args& args)
{
    pst::StoreCopyOptions options;
    std::vector<std::string> files;
    OptionParser parser(CopyUsage());
    parser.flag("--keep-store-id", [&options] { options.keepStoreId = true; });
    try {
        parser.parse(args, [&](const std::string& arg, bool afterMark) {
            if (args.size() == 1 && (arg == "--help" || arg == "-h")) throw HelpAsked{};
            if (arg.empty() || (!afterMark && arg[0] == '-')) throw UsageError{"", true};
            files.push_back(arg);
        });
        if (files.size() != 2) throw UsageError{"", true};
    } catch (const HelpAsked&) {
        printUsage(stdout);
        return engine::kExitCompleted;
    } catch (const UsageError&) {
        printUsage(stderr);
        return engine::kExitUsage;
    }
    options.onProblem = [](const std::string& what, const std::string& why) {
        std::fprintf(stderr, "pellicor-cli copy: skipped %s: %s\n", TerminalText(what).c_str(),
                     TerminalText(why).c_str());
    };
    try {
        HiddenFileOnSignal signals;
        options.onHiddenFile = [&signals](const std::string& hidden) { signals.watch(hidden); };
        auto reader = pst::PstReader::open(files[0]);
        pst::StoreCopyResult r = pst::copyWholeStore(*reader, files[1], options);
        std::printf("%s: %zu folders, %zu items, %zu associated items, %zu ids renumbered\n", files[1].c_str(),
                    r.folders, r.items, r.associatedItems, r.renumbered);
        return r.problems ? engine::kExitFailures : engine::kExitCompleted;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pellicor-cli copy: %s\n", TerminalText(e.what()).c_str());
        return engine::kExitUsage;
    }
}

} // namespace cli
