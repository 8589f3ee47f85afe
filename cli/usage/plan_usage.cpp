// pellicor-cli inspect --plan.
#include "cli/usage/run_option_entries.h"

namespace cli {

const CommandUsage& PlanUsage()
{
    static const CommandUsage usage = [] {
        CommandUsage u;
        u.name = "inspect --plan";
        u.summary = "show what a run with the same options would do, writing nothing";
        u.synopsis = {"inspect --plan [OPTIONS] SOURCE.pst..."};
        u.description = {"Shows what `pellicor-cli run` with the same options would do, without writing anything: "
                         "per folder and per source the items copied and left out, the attachments treated and "
                         "kept with their bytes, and an estimate of the new PST file's size (with a split, of each part's)."};
        OptionGroup options{"Options (as for run):", {}};
        options.entries.push_back(AttachmentModeOption());
        for (OptionEntry& e : ExclusionOptions()) options.entries.push_back(std::move(e));
        for (OptionEntry& e : SplitOptions()) options.entries.push_back(std::move(e));
        options.entries.push_back({{{"--target", "DIR", ValueKind::Folder}},
                                   "accepted; backup paths in notes are counted with it"});
        options.entries.push_back({{{"--password-file", "FILE", ValueKind::File},
                                    {"--password-env", "NAME", ValueKind::Variable},
                                    {"--password-prompt"}},
                                   "accepted; archives are counted as encrypted"});
        options.entries.push_back({{{"--json"}}, "the same as JSON (estimated_size in bytes)"});
        options.entries.push_back({{{"--plan"}}, "what a run would do, rather than what the file holds"});
        options.entries.push_back(HelpOption());
        u.groups = {options, AttachmentFilterGroup()};
        u.exitStatus = {{0, "every source planned"}, {1, "a source could not be read"}, {2, "wrong usage"}};
        u.examples = {"pellicor-cli inspect --plan --attachments archive --min-size 1M --older-than 730d a.pst"};
        return u;
    }();
    return usage;
}

} // namespace cli
