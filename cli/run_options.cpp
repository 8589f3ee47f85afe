#include "cli/run_options.h"

#include "cli/filter_options.h"
#include "engine/filter_values.h"

namespace cli {

void AddRunOptions(OptionParser& parser, RunChoices& c, const PasswordValueNames& names, int64_t now)
{
    parser.value("--target", "--target needs a folder", [&c](const std::string& v) { c.target = v; });
    parser.value("--attachments", "--attachments needs a mode", [&c](const std::string& v) { c.mode = v; });
    parser.flag("--exclude-duplicates", [&c] { c.options.excludeDuplicates = 1; });
    parser.flag("--exclude-deleted-items", [&c] { c.options.excludeDeletedItems = 1; });
    parser.flag("--exclude-junk", [&c] { c.options.excludeJunk = 1; });
    parser.value("--exclude-folders", "--exclude-folders needs folder paths such as Inbox\\Newsletters",
                 [&c](const std::string& v) {
                     const auto paths = mailstore::SplitFolderList(v);
                     if (paths.empty()) throw UsageError{"--exclude-folders needs folder paths such as Inbox\\Newsletters"};
                     c.options.excludeFolders.insert(c.options.excludeFolders.end(), paths.begin(), paths.end());
                 });
    parser.value("--split-size", "--split-size needs a size such as 20G or 200M", [&c](const std::string& v) {
        const auto size = engine::ParseSizeValue(v);
        if (!size || *size == 0) throw UsageError{"--split-size needs a size such as 20G or 200M, not '" + v + "'"};
        const std::string problem = engine::PartSizeProblem(*size);
        if (!problem.empty()) throw UsageError{"--split-size " + v + ": " + problem};
        c.options.split.maxPartBytes = *size;
    });
    parser.value("--split-by", "--split-by needs year", [&c](const std::string& v) {
        if (!mailstore::SplitByNamed(v)) throw UsageError{"--split-by takes year, not '" + v + "'"};
        c.options.split.byYear = true;
    });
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
    const auto named = mailstore::AttachmentModeNamed(mode);
    if (!named) {
        error = "unknown attachment mode '" + mode + "' (" + mailstore::AttachmentModeNames() + ")";
        return false;
    }
    engine::SetAttachmentMode(options, *named);
    return true;
}

} // namespace cli
