// pellicor-cli inspect --plan [run options and filters] SOURCE.pst...
// Says what a run with the same options would do to each source, reading the
// sources only: per folder and per source the items copied and left out, the
// attachments treated and kept with their bytes, and the expected size of the
// new PST file.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "cli/filter_options.h"
#include "cli/json_output.h"
#include "cli/option_parser.h"
#include "cli/run_options.h"
#include "cli/terminal_text.h"
#include "cli/usage/help_text.h"
#include "engine/exit_status.h"
#include "engine/filter_values.h"
#include "engine/run_plan.h"
#include "engine/summary_text.h"

namespace cli {
namespace {

int planUsageError(const std::string& message)
{
    std::fprintf(stderr, "pellicor-cli inspect --plan: %s\n(see pellicor-cli inspect --plan --help)\n",
                 message.c_str());
    return engine::kExitUsage;
}

Json countsJson(const engine::PlanCounts& c)
{
    Json j;
    j["items_copied"] = c.itemsCopied;
    j["duplicates_left_out"] = c.duplicatesLeftOut;
    j["deleted_items_left_out"] = c.deletedItemsLeftOut;
    j["junk_left_out"] = c.junkLeftOut;
    j["folders_left_out"] = c.foldersLeftOut;
    j["items_unreadable"] = c.itemsUnreadable;
    j["attachments_treated"] = c.attachmentsTreated;
    j["attachments_kept"] = c.attachmentsKept;
    j["bytes_treated"] = c.bytesTreated;
    j["bytes_kept"] = c.bytesKept;
    return j;
}

// One source of the JSON document, written as soon as it is planned: its
// totals on a line, then each folder on a line of its own.
void printPlanJson(const engine::SourcePlan& plan, bool first)
{
    std::printf("%s\n  {\"path\": %s, \"opened\": %s", first ? "" : ",", JsonText(plan.path).c_str(),
                JsonText(plan.opened).c_str());
    if (!plan.opened) std::printf(", \"error\": %s", JsonText(plan.error).c_str());
    std::printf(", \"source_size\": %s, \"estimated_size\": %s,\n   \"totals\": %s,\n   \"folders\": [",
                JsonText(plan.sourceSize).c_str(), JsonText(plan.estimatedSize).c_str(),
                JsonText(countsJson(plan.totals)).c_str());
    for (size_t f = 0; f < plan.folders.size(); ++f) {
        Json folder;
        folder["path"] = plan.folders[f].path;
        folder["counts"] = countsJson(plan.folders[f].counts);
        std::printf("%s\n    %s", f ? "," : "", JsonText(folder).c_str());
    }
    std::printf("]");
    if (!plan.parts.empty()) {
        Json parts = Json::array();
        for (const engine::PartPlan& p : plan.parts)
            parts.push_back({{"file_name", p.fileName},
                             {"estimated_size", p.estimatedSize},
                             {"items", p.items},
                             {"larger_than_part_size", p.oversized}});
        std::printf(",\n   \"parts\": %s", JsonText(parts).c_str());
    }
    std::printf("}");
}

void printCountsLine(const char* indent, const std::string& label, const engine::PlanCounts& c)
{
    std::printf("%s%s\n", indent, TerminalText(label).c_str());
    std::printf("%s  items copied: %llu, left out: %llu duplicates, %llu in Deleted Items", indent,
                static_cast<unsigned long long>(c.itemsCopied), static_cast<unsigned long long>(c.duplicatesLeftOut),
                static_cast<unsigned long long>(c.deletedItemsLeftOut));
    if (c.junkLeftOut) std::printf(", %llu in Junk E-mail", static_cast<unsigned long long>(c.junkLeftOut));
    if (c.foldersLeftOut) std::printf(", %llu in folders left out", static_cast<unsigned long long>(c.foldersLeftOut));
    if (c.itemsUnreadable) std::printf(", %llu unreadable", static_cast<unsigned long long>(c.itemsUnreadable));
    std::printf("\n%s  attachments treated: %llu (%llu bytes), kept: %llu (%llu bytes)\n", indent,
                static_cast<unsigned long long>(c.attachmentsTreated), static_cast<unsigned long long>(c.bytesTreated),
                static_cast<unsigned long long>(c.attachmentsKept), static_cast<unsigned long long>(c.bytesKept));
}

} // namespace

int planCommand(const Args& args)
{
    RunChoices choices;
    bool json = false;
    std::vector<std::string> sources;

    OptionParser parser(PlanUsage());
    AddRunOptions(parser, choices, {"value", "value"}, NowSeconds());
    parser.flag("--plan", [] {});
    parser.flag("--json", [&json] { json = true; });
    try {
        parser.parse(args, CommonExtras([](const std::string& option) { throw UsageError{"unknown option " + option}; },
                                        [&sources](const std::string& source) { sources.push_back(source); }));
    } catch (const HelpAsked&) {
        std::fputs(HelpText(PlanUsage()).c_str(), stdout);
        return engine::kExitCompleted;
    } catch (const UsageError& e) {
        return planUsageError(e.message);
    }
    engine::ProcessingOptions& options = choices.options;
    options.targetFolder = choices.target;
    if (choices.passwordSources) options.archivePassword = "*";  // counted as encrypted; never read
    if (std::string modeError; !ApplyAttachmentMode(choices.mode, options, modeError)) return planUsageError(modeError);
    if (sources.empty()) return planUsageError("no source PST file given");

    bool anyFailed = false;
    if (json) std::printf("{\"sources\": [");
    for (size_t s = 0; s < sources.size(); ++s) {
        const engine::SourcePlan plan = engine::PlanSource(sources[s], options);
        anyFailed = anyFailed || !plan.opened;
        if (json) {
            printPlanJson(plan, s == 0);
            continue;
        }
        std::printf("%s\n", TerminalText(plan.path).c_str());
        if (!plan.opened) {
            std::printf("  cannot be read: %s\n\n", TerminalText(plan.error).c_str());
            continue;
        }
        for (const auto& f : plan.folders)
            printCountsLine("  ", f.path.empty() ? std::string("(top of the store)") : f.path, f.counts);
        printCountsLine("  ", "Whole source:", plan.totals);
        if (options.attachmentFilter.active())
            std::printf("  %s\n", engine::FilterMatchesLine(plan.totals.attachmentsTreated).c_str());
        if (!plan.parts.empty()) {
            std::printf("  Estimated sizes of the %zu new PST files (parts), %llu bytes together (about %s of %s):\n",
                        plan.parts.size(), static_cast<unsigned long long>(plan.estimatedSize),
                        engine::text::FormatSize(plan.estimatedSize).c_str(),
                        engine::text::FormatSize(plan.sourceSize).c_str());
            for (const engine::PartPlan& p : plan.parts)
                std::printf("    %s: %llu %s, about %s%s\n", TerminalText(p.fileName).c_str(),
                            static_cast<unsigned long long>(p.items), p.items == 1 ? "item" : "items",
                            engine::text::FormatSize(p.estimatedSize).c_str(),
                            p.oversized ? ", one item larger than the part size" : "");
            std::printf("\n");
            continue;
        }
        std::printf("  Estimated size of the new PST file: %llu bytes (about %s of %s)\n\n",
                    static_cast<unsigned long long>(plan.estimatedSize), engine::text::FormatSize(plan.estimatedSize).c_str(),
                    engine::text::FormatSize(plan.sourceSize).c_str());
    }
    if (json) std::printf("\n]}\n");
    std::fflush(stdout);
    return anyFailed ? engine::kExitFailures : engine::kExitCompleted;
}

} // namespace cli
