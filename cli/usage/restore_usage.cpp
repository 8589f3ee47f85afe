// pellicor-cli restore.
#include "cli/usage/command_usage.h"

namespace cli {

const CommandUsage& RestoreUsage()
{
    static const CommandUsage usage = [] {
        CommandUsage u;
        u.name = "restore";
        u.summary = "put the attachments a run took out back into a new PST";
        u.synopsis = {"restore --target DIR [--backups FOLDER] SMALLER.pst..."};
        u.description = {
            "For each SMALLER.pst made by run, writes a new PST in DIR in which every attachment the run removed "
            "and backed up is back in its message, at its old place, with its old content and properties; the text "
            "notes that stood in for them go again. What a restore needs travels inside SMALLER.pst: for each "
            "attachment taken out, its backup file (relative to the PST's folder), the SHA-256 of its content and "
            "its properties as they were. SMALLER.pst and the backup tree are never changed.",
            "A backup that is missing, or whose content changed since the run, is not restored: its message keeps "
            "its note, and one line names it. Attachments replaced by archives, embedded messages backed up as .msg "
            "files, and files made by a version without restore records are not restored by this version: each "
            "is named in the same way."};
        u.groups = {{"Options:",
                     {
                         {{{"--target", "DIR", ValueKind::Folder}},
                          "folder for the restored PST files (named as run names its new files, never over an "
                          "existing file)"},
                         {{{"--backups", "FOLDER", ValueKind::Folder}},
                          "the backup tree of SMALLER.pst, when it was moved apart from the PST (with one "
                          "SMALLER.pst only)"},
                         HelpOption(),
                     }}};
        u.exitStatus = {{0, "every attachment restored"},
                        {1, "restored, but some attachments or files could not be (each named on stderr)"},
                        {2, "usage error"},
                        {130, "ended by INT, TERM or HUP (the unfinished file is removed)"}};
        u.files = {{"DIR/NAME.pst", "the restored PST, named after SMALLER.pst (NAME1.pst, ... when taken)"}};
        u.examples = {"pellicor-cli restore --target restored small/Outlook.pst"};
        return u;
    }();
    return usage;
}

} // namespace cli
