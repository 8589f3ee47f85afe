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
#include "pst/messaging/property_access.h"
#include "pst/messaging/pst_reader.h"
#include "pst/messaging/store_copier.h"

namespace cli {
namespace {

void printUsage(std::FILE* to)
{
    std::fprintf(to,
                 "Usage: pellicor-cli copy [--keep-store-id] SOURCE.pst NEW.pst\n\n"
                 "Copies the whole store into a new Unicode PST without slack space: every folder\n"
                 "below the root (mail folders, views, free/busy data, the search root and its\n"
                 "search folders) with every item and every associated (hidden) item, and the\n"
                 "store's properties, password included. Items and folders keep their ids, so\n"
                 "links between them still hold; an id the new file reserves for itself is\n"
                 "replaced, and the count of such replaced ids is shown. Search folders keep\n"
                 "their definitions; their contents are rebuilt by the mail program.\n"
                 "NEW.pst must not exist.\n\n"
                 "  --keep-store-id  keep the store's identity (its record key), so that every\n"
                 "                   link stored anywhere in the source resolves in the copy. Use\n"
                 "                   it for a copy that replaces its source: the source and such a\n"
                 "                   copy must not be opened together in the mail program.\n"
                 "                   Without it, the copy is a new store.\n\n"
                 "Exit status: 0 copied, 1 copied but some items or folders could not be read\n"
                 "(each named on stderr), 2 usage error or the copy failed, 130 ended by INT,\n"
                 "TERM or HUP (the unfinished copy is removed).\n");
}

} // namespace

int copyCommand(const Args& args)
{
    pst::StoreCopyOptions options;
    std::vector<std::string> files;
    OptionParser parser;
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
        return 0;
    } catch (const UsageError&) {
        printUsage(stderr);
        return 2;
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
        return r.problems ? 1 : 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pellicor-cli copy: %s\n", TerminalText(e.what()).c_str());
        return 2;
    }
}

} // namespace cli
