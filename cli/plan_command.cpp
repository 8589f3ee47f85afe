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
#include "engine/filter_values.h"
#include "engine/run_plan.h"

namespace cli {
namespace {

const char* const kPlanUsage =
    "Usage: pellicor-cli inspect --plan [OPTIONS] SOURCE.pst...\n"
    "\n"
    "Shows what `pellicor-cli run` with the same options would do, without\n"
    "writing anything: per folder and per source the items copied and left out,\n"
    "the attachments treated and kept with their bytes, and an estimate of the\n"
    "new PST file's size.\n"
    "\n"
    "Options (as for run):\n"
    "  --attachments MODE        remove (default), remove-note, archive, archive-backup\n"
    "  --exclude-duplicates      leave out repeated items of a folder\n"
    "  --exclude-deleted-items   leave out the top-level Deleted Items folder\n"
    "  --target DIR              accepted; backup paths in notes are counted with it\n"
    "  --password-file FILE, --password-env NAME, --password-prompt\n"
    "                            accepted; archives are counted as encrypted\n"
    "  --json                    the same as JSON (estimated_size in bytes)\n"
    "  -h, --help                show this help\n";

int planUsageError(const std::string& message)
{
    std::fprintf(stderr, "pellicor-cli inspect --plan: %s\n(see pellicor-cli inspect --plan --help)\n",
                 message.c_str());
    return 2;
}

std::string jsonText(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string countsJson(const engine::PlanCounts& c)
{
    auto n = [](uint64_t v) { return std::to_string(v); };
    return "{\"items_copied\": " + n(c.itemsCopied) + ", \"duplicates_left_out\": " + n(c.duplicatesLeftOut) +
           ", \"deleted_items_left_out\": " + n(c.deletedItemsLeftOut) + ", \"items_unreadable\": " +
           n(c.itemsUnreadable) + ", \"attachments_treated\": " + n(c.attachmentsTreated) +
           ", \"attachments_kept\": " + n(c.attachmentsKept) + ", \"bytes_treated\": " + n(c.bytesTreated) +
           ", \"bytes_kept\": " + n(c.bytesKept) + "}";
}

std::string shortSize(uint64_t bytes)
{
    char buf[32];
    if (bytes >= (1ULL << 30)) std::snprintf(buf, sizeof buf, "%.1f GB", static_cast<double>(bytes) / (1ULL << 30));
    else if (bytes >= (1ULL << 20)) std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / (1ULL << 20));
    else if (bytes >= 1024) std::snprintf(buf, sizeof buf, "%.1f KB", static_cast<double>(bytes) / 1024);
    else std::snprintf(buf, sizeof buf, "%llu bytes", static_cast<unsigned long long>(bytes));
    return buf;
}

void printCountsLine(const char* indent, const std::string& label, const engine::PlanCounts& c)
{
    std::printf("%s%s\n", indent, label.c_str());
    std::printf("%s  items copied: %llu, left out: %llu duplicates, %llu in Deleted Items", indent,
                static_cast<unsigned long long>(c.itemsCopied), static_cast<unsigned long long>(c.duplicatesLeftOut),
                static_cast<unsigned long long>(c.deletedItemsLeftOut));
    if (c.itemsUnreadable) std::printf(", %llu unreadable", static_cast<unsigned long long>(c.itemsUnreadable));
    std::printf("\n%s  attachments treated: %llu (%llu bytes), kept: %llu (%llu bytes)\n", indent,
                static_cast<unsigned long long>(c.attachmentsTreated), static_cast<unsigned long long>(c.bytesTreated),
                static_cast<unsigned long long>(c.attachmentsKept), static_cast<unsigned long long>(c.bytesKept));
}

} // namespace

int planCommand(const Args& args)
{
    engine::ProcessingOptions options;
    options.backupAttachments = 1;
    std::string mode = "remove";
    bool json = false;
    std::vector<std::string> sources;
    const int64_t now = NowSeconds();
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string ignored;
        if (a == "--plan") {
            continue;
        } else if (a == "-h" || a == "--help") {
            std::fputs(kPlanUsage, stdout);
            std::fputs(kFilterOptionsHelp, stdout);
            return 0;
        } else if (a == "--json") {
            json = true;
        } else if (a == "--attachments") {
            if (!value(mode)) return planUsageError("--attachments needs a mode");
        } else if (a == "--exclude-duplicates") {
            options.excludeDuplicates = 1;
        } else if (a == "--exclude-deleted-items") {
            options.excludeDeletedItems = 1;
        } else if (a == "--target") {
            if (!value(options.targetFolder)) return planUsageError("--target needs a folder");
        } else if (a == "--password-file" || a == "--password-env") {
            if (!value(ignored)) return planUsageError(a + " needs a value");
            options.archivePassword = "*";
        } else if (a == "--password-prompt") {
            options.archivePassword = "*";
        } else if (std::string filterError;
                   TakeFilterOption(args, i, options.attachmentFilter, filterError, now) != FilterOption::NotFilter) {
            if (!filterError.empty()) return planUsageError(filterError);
        } else if (a == "--") {
            sources.insert(sources.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        } else if (a.size() > 1 && a[0] == '-') {
            return planUsageError("unknown option " + a);
        } else {
            sources.push_back(a);
        }
    }
    if (std::string modeError; !ApplyAttachmentMode(mode, options, modeError)) return planUsageError(modeError);
    if (sources.empty()) return planUsageError("no source PST file given");

    bool anyFailed = false;
    if (json) std::printf("{\"sources\": [");
    for (size_t s = 0; s < sources.size(); ++s) {
        const engine::SourcePlan plan = engine::PlanSource(sources[s], options);
        anyFailed = anyFailed || !plan.opened;
        if (json) {
            std::printf("%s\n  {\"path\": %s, \"opened\": %s", s ? "," : "", jsonText(plan.path).c_str(),
                        plan.opened ? "true" : "false");
            if (!plan.opened) std::printf(", \"error\": %s", jsonText(plan.error).c_str());
            std::printf(", \"source_size\": %llu, \"estimated_size\": %llu,\n   \"totals\": %s,\n   \"folders\": [",
                        static_cast<unsigned long long>(plan.sourceSize),
                        static_cast<unsigned long long>(plan.estimatedSize), countsJson(plan.totals).c_str());
            for (size_t f = 0; f < plan.folders.size(); ++f)
                std::printf("%s\n    {\"path\": %s, \"counts\": %s}", f ? "," : "",
                            jsonText(plan.folders[f].path).c_str(), countsJson(plan.folders[f].counts).c_str());
            std::printf("]}");
            continue;
        }
        std::printf("%s\n", plan.path.c_str());
        if (!plan.opened) {
            std::printf("  cannot be read: %s\n\n", plan.error.c_str());
            continue;
        }
        for (const auto& f : plan.folders)
            printCountsLine("  ", f.path.empty() ? std::string("(top of the store)") : f.path, f.counts);
        printCountsLine("  ", "Whole source:", plan.totals);
        if (options.attachmentFilter.active())
            std::printf("  %s\n", engine::FilterMatchesLine(plan.totals.attachmentsTreated).c_str());
        std::printf("  Estimated size of the new PST file: %llu bytes (about %s of %s)\n\n",
                    static_cast<unsigned long long>(plan.estimatedSize), shortSize(plan.estimatedSize).c_str(),
                    shortSize(plan.sourceSize).c_str());
    }
    if (json) std::printf("\n]}\n");
    std::fflush(stdout);
    return anyFailed ? 1 : 0;
}

} // namespace cli
