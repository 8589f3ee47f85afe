// pellicor-cli inspect FILE.pst [--items] [--json] [--codepage N]
// Reports what the PST library reads in a file: format, encryption, store
// name, the folder tree below the IPM subtree with items, attachments and
// attachment bytes per folder, and totals. Damaged folders, items and
// attachments are listed as errors; the rest of the file is still reported.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "cli/cli_commands.h"
#include "cli/inspect_output.h"
#include "cli/option_parser.h"
#include "cli/store_inspection.h"
#include "cli/terminal_text.h"
#include "cli/usage/help_text.h"
#include "engine/exit_status.h"
#include "pst/messaging/pst_reader.h"

namespace cli {
namespace {

void usage(FILE* to)
{
    std::fputs(HelpText(InspectUsage()).c_str(), to);
}

// A code page number from 1 to 65535.
std::optional<int> codePageValue(const std::string& v)
{
    char* end = nullptr;
    const long cp = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || cp <= 0 || cp > 65535) return std::nullopt;
    return static_cast<int>(cp);
}

} // namespace

int inspectCommand(const Args& args)
{
    for (const auto& a : args)
        if (a == "--plan") return planCommand(args);
    bool items = false, json = false;
    std::optional<std::string> file;
    pst::ReadOptions opts;

    OptionParser parser(InspectUsage());
    parser.flag("--items", [&items] { items = true; });
    parser.flag("--json", [&json] { json = true; });
    parser.value("--codepage", "--codepage needs a number", [&opts](const std::string& v) {
        const auto cp = codePageValue(v);
        if (!cp) throw UsageError{"--codepage needs a number, not '" + v + "'"};
        opts.defaultCodePage = *cp;
    });
    try {
        parser.parse(args, CommonExtras(
                               [](const std::string& option) {
                                   throw UsageError{"unknown option '" + option + "'", true};
                               },
                               [&file](const std::string& path) {
                                   if (file) throw UsageError{"one file at a time"};
                                   file = path;
                               }));
        if (!file) throw UsageError{"", true};
    } catch (const HelpAsked&) {
        usage(stdout);
        return engine::kExitCompleted;
    } catch (const UsageError& e) {
        if (!e.message.empty()) std::fprintf(stderr, "pellicor-cli inspect: %s\n", e.message.c_str());
        if (e.withUsage) usage(stderr);
        return engine::kExitUsage;
    }

    std::unique_ptr<pst::PstReader> reader;
    try {
        reader = pst::PstReader::open(*file, opts);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pellicor-cli inspect: %s: %s\n", TerminalText(*file).c_str(),
                     TerminalText(e.what()).c_str());
        return engine::kExitFailures;
    }
    const auto output = json ? MakeJsonInspectOutput(items, stdout) : MakeTextInspectOutput(*file, items, stdout);
    InspectStore(*reader, items, *output);
    std::fflush(stdout);
    return engine::kExitCompleted;
}

} // namespace cli
