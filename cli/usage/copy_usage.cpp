// pellicor-cli copy.
#include "cli/usage/command_usage.h"

namespace cli {

const CommandUsage& CopyUsage()
{
    static const CommandUsage usage = [] {
        CommandUsage u;
        u.name = "copy";
        u.summary = "copy a whole PST file into a new compact one";
        u.synopsis = {"copy [--keep-store-id] SOURCE.pst NEW.pst"};
        u.description = {
            "Copies the whole store into a new Unicode PST without slack space: every folder below the root (mail "
            "folders, views, free/busy data, the search root and its search folders) with every item and every "
            "associated (hidden) item, and the store's properties, password included. Items and folders keep their "
            "ids, so links between them still hold; an id the new file reserves for itself is replaced, and the "
            "count of such replaced ids is shown. Search folders keep their definitions; their contents are rebuilt "
            "by the mail program.",
            "NEW.pst must not exist."};
        u.groups = {{"Options:",
                     {
                         {{{"--keep-store-id"}},
                          "keep the store's identity (its record key), so that every link stored anywhere in the "
                          "source resolves in the copy. Use it for a copy that replaces its source: the source and "
                          "such a copy must not be opened together in the mail program. Without it, the copy is a "
                          "new store."},
                         HelpOption(),
                     }}};
        u.exitStatus = {{0, "copied"},
                        {1, "copied but some items or folders could not be read (each named on stderr)"},
                        {2, "usage error or the copy failed"},
                        {130, "ended by INT, TERM or HUP (the unfinished copy is removed)"}};
        u.files = {{"NEW.pst", "the copy, written under a hidden name beside it and renamed when it is whole"}};
        return u;
    }();
    return usage;
}

} // namespace cli
