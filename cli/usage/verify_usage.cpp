// pellicor-cli verify.
#include "cli/usage/command_usage.h"

namespace cli {

const CommandUsage& VerifyUsage()
{
    static const CommandUsage usage = [] {
        CommandUsage u;
        u.name = "verify";
        u.summary = "check the structure of a PST file";
        u.synopsis = {"verify [--strict] FILE.pst"};
        u.description = {
            "Checks the structure of a PST file: header, pages, blocks, B-trees, allocation maps, reference counts, "
            "heaps, property and table contexts, and the folder, message and attachment objects. Prints one line "
            "per problem.",
            "Deviations that Outlook's own files show are printed as warnings; --strict counts them as problems "
            "(for files this program writes)."};
        u.groups = {{"Options:",
                     {
                         {{{"--strict"}}, "count the deviations Outlook's own files show as problems"},
                         HelpOption(),
                     }}};
        u.exitStatus = {{0, "valid (warnings allowed)"}, {1, "problems found"}, {2, "usage error or unreadable file"}};
        return u;
    }();
    return usage;
}

} // namespace cli
