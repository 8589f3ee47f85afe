// pellicor-cli restore.
#include "cli/usage/run_option_entries.h"

namespace cli {

const CommandUsage& RestoreUsage()
{
    static const CommandUsage usage = [] {
        CommandUsage u;
        u.name = "restore";
        u.summary = "put the attachments a run took out back into a new PST";
        u.synopsis = {"restore --target DIR [--backups FOLDER] [OPTIONS] SMALLER.pst..."};
        u.description = {
            "For each SMALLER.pst made by run, writes a new PST in DIR in which every attachment the run took out "
            "is back in its message, at its old place, with its old content and properties: removed attachments "
            "come back from the backup tree, archives are unpacked (encrypted ones with the password given as for "
            "run) and the original takes the archive's place, an embedded message saved as a .msg file comes back "
            "as an embedded message, and the text notes go again. What a restore needs "
            "travels inside SMALLER.pst: for each attachment taken out, where its content went (its backup file, "
            "relative to the PST's folder, or the archive in its place), the SHA-256 of its content and its "
            "properties as they were. SMALLER.pst and the backup tree are never changed.",
            "A backup that is missing, or whose content changed since the run, and an archive that a wrong password "
            "or damage keeps shut are not restored: the message keeps its note or archive, and one red line names "
            "it. Files made "
            "by a version without restore records are restored by their text notes (each backup the note names); "
            "one made in plain remove mode there has nothing that tells where its attachments went, and is named "
            "in one line."};
        OptionGroup options{"Options:", {}};
        options.entries.push_back({{{"--target", "DIR", ValueKind::Folder}},
                                   "folder for the restored PST files (named as run names its new files, never over "
                                   "an existing file)"});
        options.entries.push_back({{{"--backups", "FOLDER", ValueKind::Folder}},
                                   "the backup tree of SMALLER.pst, when it was moved apart from the PST (with one "
                                   "SMALLER.pst only)"});
        options.entries.push_back({{{"--password-file", "FILE", ValueKind::File}},
                                   "open encrypted archives with the password on FILE's first line"});
        options.entries.push_back({{{"--password-env", "NAME", ValueKind::Variable}},
                                   "open encrypted archives with the password in variable NAME"});
        options.entries.push_back({{{"--password-prompt"}}, "ask for the archive password on the terminal"});
        options.entries.push_back({{{"--jobs", "N", ValueKind::Text}},
                                   "restore up to N files at a time (default 1); each file's log is printed as one "
                                   "block when it is done"});
        options.entries.push_back({{{"--report", "FILE", ValueKind::NewFile}},
                                   "write a JSON report of the restore to FILE at the end; it replaces only an "
                                   "earlier restore report"});
        options.entries.push_back(HelpOption());
        OptionGroup filters = AttachmentFilterGroup();
        filters.heading = "Attachment filters (as for run: only the attachments they select are put back; the others "
                        "keep their note or archive):";
        u.groups = {options, filters};
        u.notes = {"Ctrl-C (or TERM, HUP) asks the restore to stop after the item in hand; a second one ends at "
                   "once. A restored file not finished is removed either way."};
        u.exitStatus = {{0, "every attachment restored"},
                        {1, "restored, but some attachments or files could not be (each named in red)"},
                        {2, "usage error"},
                        {130, "stopped by the user (the unfinished files are removed)"}};
        u.files = {{"DIR/NAME.pst", "the restored PST, named after SMALLER.pst (NAME1.pst, ... when taken)"},
                   {"FILE", "the JSON report of --report FILE, written under a temporary name beside it and renamed"}};
        u.examples = {"pellicor-cli restore --target restored small/Outlook.pst",
                      "pellicor-cli restore --target restored --password-prompt --only-types pdf small/*.pst"};
        return u;
    }();
    return usage;
}

} // namespace cli
