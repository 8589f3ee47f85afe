#include "cli/filter_options.h"

#include <chrono>

#include "engine/filter_values.h"

namespace cli {

const char* const kFilterOptionsHelp =
    "\n"
    "Attachment filters (only the attachments they select are treated; all others\n"
    "stay in the copy untouched; with several, an attachment must pass them all):\n"
    "  --min-size SIZE           at least SIZE bytes of content: 500K, 2M, 1G or bytes\n"
    "  --older-than DATE|AGE     items dated before DATE (2024-01-01, UTC) or older\n"
    "                            than AGE days (730d); the item's delivery time, else\n"
    "                            its submit time, else its last modification\n"
    "  --only-types LIST         only these extensions, e.g. pdf,docx,zip\n"
    "  --skip-types LIST         never these extensions, e.g. ics,vcf\n"
    "                            (case does not matter; embedded messages are msg)\n";

bool ApplyAttachmentMode(const std::string& mode, engine::ProcessingOptions& options, std::string& error)
{
    struct Mode {
        const char* name;
        int32_t replaceByArchive, backupAttachments, leaveTextNote;
    };
    static const Mode kModes[] = {
        {"remove", 0, 1, 0}, {"remove-note", 0, 1, 1}, {"archive", 1, 0, 0}, {"archive-backup", 1, 1, 0}};
    for (const Mode& m : kModes) {
        if (mode != m.name) continue;
        options.replaceByArchive = m.replaceByArchive;
        options.backupAttachments = m.backupAttachments;
        options.leaveTextNote = m.leaveTextNote;
        return true;
    }
    error = "unknown attachment mode '" + mode + "' (remove, remove-note, archive, archive-backup)";
    return false;
}

int64_t NowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

FilterOption TakeFilterOption(const Args& args, size_t& i, mailstore::AttachmentFilter& filter, std::string& error,
                              int64_t now)
{
    const std::string& option = args[i];
    const char* example = nullptr;
    if (option == "--min-size") example = "a size such as 500K or 2M";
    else if (option == "--older-than") example = "a date such as 2024-01-01 or an age such as 730d";
    else if (option == "--only-types") example = "extensions such as pdf,docx,zip";
    else if (option == "--skip-types") example = "extensions such as ics,vcf";
    else return FilterOption::NotFilter;

    auto bad = [&](const std::string& given) {
        error = option + " needs " + example + (given.empty() ? std::string() : ", not '" + given + "'");
        return FilterOption::Bad;
    };
    if (i + 1 >= args.size()) return bad("");
    const std::string& value = args[++i];
    if (option == "--min-size") {
        auto size = engine::ParseSizeValue(value);
        if (!size) return bad(value);
        filter.minSize = size;
    } else if (option == "--older-than") {
        auto moment = engine::ParseOlderThanValue(value, now);
        if (!moment) return bad(value);
        filter.olderThan = moment;
    } else {
        auto types = engine::ParseTypeList(value);
        if (!types) return bad(value);
        (option == "--only-types" ? filter.onlyTypes : filter.skipTypes) = *types;
    }
    return FilterOption::Taken;
}

} // namespace cli
