// pellicor-cli inspect.
#include "cli/usage/command_usage.h"

namespace cli {

const CommandUsage& InspectUsage()
{
    static const CommandUsage usage = [] {
        CommandUsage u;
        u.name = "inspect";
        u.summary = "report the folders, items and attachments of a PST file";
        u.synopsis = {"inspect FILE.pst [--items] [--json] [--codepage N]", "inspect --plan [OPTIONS] SOURCE.pst..."};
        u.description = {"Reports what the PST library reads in a file: format, encryption, store name, the folder "
                         "tree with items, attachments and attachment bytes per folder, and totals. Damaged "
                         "folders, items and attachments are listed as errors; the rest of the file is still "
                         "reported. With --plan, shows what a run would do instead (see inspect --plan --help)."};
        u.groups = {{"Options:",
                     {
                         {{{"--items"}}, "list every message and attachment (with SHA-256 of the data)"},
                         {{{"--json"}}, "one JSON document on standard output"},
                         {{{"--codepage", "N", ValueKind::Text}},
                          "code page of 8-bit strings whose objects name none (default 1252)"},
                         HelpOption(),
                     }}};
        u.exitStatus = {
            {0, "read (errors in single items are listed)"}, {1, "not readable as a PST"}, {2, "usage"}};
        u.modes = {&PlanUsage()};
        return u;
    }();
    return usage;
}

} // namespace cli
