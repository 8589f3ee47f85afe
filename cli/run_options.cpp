#include "cli/run_options.h"

#include "cli/filter_options.h"

namespace cli {

void AddRunOptions(OptionParser& parser, RunChoices& c, const PasswordValueNames& names, int64_t now)
{
    parser.value("--target", "--target needs a folder", [&c](const std::string& v) { c.target = v; });
    parser.value("--attachments", "--attachments needs a mode", [&c](const std::string& v) { c.mode = v; });
    parser.flag("--exclude-duplicates", [&c] { c.options.excludeDuplicates = 1; });
    parser.flag("--exclude-deleted-items", [&c] { c.options.excludeDeletedItems = 1; });
    parser.value("--password-file", std::string("--password-file needs a ") + names.file, [&c](const std::string& v) {
        c.passwordFile = v;
        ++c.passwordSources;
    });
    parser.value("--password-env", std::string("--password-env needs a ") + names.env, [&c](const std::string& v) {
        c.passwordEnv = v;
        ++c.passwordSources;
    });
    parser.flag("--password-prompt", [&c] {
        c.passwordPrompt = true;
        ++c.passwordSources;
    });
    AddFilterOptions(parser, c.options.attachmentFilter, now);
}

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

} // namespace cli
