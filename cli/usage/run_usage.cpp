// pellicor-cli run, and the options inspect --plan shares with it.
#include "cli/usage/run_option_entries.h"

namespace cli {

OptionEntry AttachmentModeOption()
{
    return {{{"--attachments", "MODE", ValueKind::Choice}},
            "what happens to attachments:",
            {{"remove", "remove them, backed up under DIR (default)"},
             {"remove-note", "remove them, back them up, leave a text note"},
             {"archive", "replace each one by a ZIP archive of it"},
             {"archive-backup", "replace each one by an archive and back it up"}}};
}

std::vector<OptionEntry> ExclusionOptions()
{
    return {
        {{{"--exclude-duplicates"}}, "leave out items whose Internet message id was met before in the same folder"},
        {{{"--exclude-deleted-items"}},
         "leave out the store's Deleted Items folder, in any language, and a top-level folder named Deleted Items"},
        {{{"--exclude-junk"}}, "leave out the store's Junk E-mail folder, in any language"},
        {{{"--exclude-folders", "PATH,...", ValueKind::Text}},
         "leave out these folders with everything below them: paths as the log shows them (Inbox\\Newsletters), "
         "letter case aside; may be given more than once"},
    };
}

std::vector<OptionEntry> SplitOptions()
{
    return {
        {{{"--split-size", "SIZE", ValueKind::Text}},
         "end a new PST file before it would pass SIZE (20G, 200M) and go on in the next part: NAME.pst, "
         "NAME (2).pst, ...; an item is never split, one larger than SIZE gets a part of its own"},
        {{{"--split-by", "year", ValueKind::Choice}},
         "one new PST file per year of the items' dates (as --older-than dates them): NAME 2019.pst, ..., and "
         "NAME (no date).pst; with --split-size a year's file is split by size too",
         {{"year", "by the calendar year (UTC) of each item"}}},
    };
}

OptionGroup AttachmentFilterGroup()
{
    return {"Attachment filters (only the attachments they select are treated; all others stay in the copy "
            "untouched; with several, an attachment must pass them all):",
            {
                {{{"--min-size", "SIZE", ValueKind::Text}}, "at least SIZE bytes of content: 500K, 2M, 1G or bytes"},
                {{{"--older-than", "DATE|AGE", ValueKind::Text}},
                 "items dated before DATE (2024-01-01, UTC) or older than AGE days (730d); the item's delivery "
                 "time, else its submit time, else its last modification"},
                {{{"--only-types", "LIST", ValueKind::Text}}, "only these extensions, e.g. pdf,docx,zip"},
                {{{"--skip-types", "LIST", ValueKind::Text}},
                 "never these extensions, e.g. ics,vcf\n(case does not matter; embedded messages are msg)"},
            }};
}

const CommandUsage& RunUsage()
{
    static const CommandUsage usage = [] {
        CommandUsage u;
        u.name = "run";
        u.summary = "make smaller copies of PST files into a target folder";
        u.synopsis = {"run --target DIR [OPTIONS] SOURCE.pst..."};
        u.description = {"Makes a smaller copy of each SOURCE.pst in DIR (same file name, made unique when taken). "
                         "Sources are opened read-only and never changed."};
        OptionGroup options{"Options:", {}};
        options.entries.push_back(
            {{{"--target", "DIR", ValueKind::Folder}}, "folder for the new PST files and the backup folders"});
        options.entries.push_back(AttachmentModeOption());
        for (OptionEntry& e : ExclusionOptions()) options.entries.push_back(std::move(e));
        for (OptionEntry& e : SplitOptions()) options.entries.push_back(std::move(e));
        options.entries.push_back({{{"--link-identical"}},
                                   "store a backup identical to one already saved in this run (same size and "
                                   "SHA-256) as a hard link to it; copies where links are not possible"});
        options.entries.push_back({{{"--password-file", "FILE", ValueKind::File}},
                                   "encrypt the archives with the password on FILE's first line"});
        options.entries.push_back({{{"--password-env", "NAME", ValueKind::Variable}},
                                   "encrypt the archives with the password in variable NAME"});
        options.entries.push_back({{{"--password-prompt"}},
                                   "ask for the archive password on the terminal (twice)\n(archive passwords: 1 to "
                                   "259 Latin-1 characters; ASCII opens in every unzip program)"});
        options.entries.push_back({{{"--jobs", "N", ValueKind::Text}},
                                   "treat up to N sources at a time (default 1); each source's log is printed as one "
                                   "block when it is done"});
        options.entries.push_back(
            {{{"--report", "FILE", ValueKind::NewFile}},
             "write a JSON report of the run to FILE at the end; it replaces only an earlier report"});
        options.entries.push_back(HelpOption());
        u.groups = {options, AttachmentFilterGroup()};
        u.notes = {"Ctrl-C (or TERM, HUP) asks the run to stop after the item in hand; a second one ends at once. "
                   "Temporary files are removed either way."};
        u.exitStatus = {{0, "completed"},
                        {1, "completed with failures (a source not opened, an item or attachment not treated)"},
                        {130, "stopped by the user"},
                        {2, "wrong usage"}};
        u.files = {
            {"DIR/NAME.pst",
             "the new PST file of the source NAME.pst (NAME1.pst, NAME2.pst, ... when the name is taken), put "
             "in place only when it is whole"},
            {"DIR/NAME/", "the backup folder tree of that new file: the removed attachments, one folder per mail "
                          "folder"},
            {"DIR/NAME (2).pst, DIR/NAME 2019.pst",
             "the further parts of a split new file (--split-size, --split-by); the backup tree stays NAME/, named "
             "after the first part"},
            {"FILE", "the JSON report of --report FILE, written under a temporary name beside it and renamed "
                     "(over an earlier report only: a source, a new file or backup folder of the run, or any other "
                     "file there is refused before the run)"},
            {"$TMPDIR/", "a temporary folder of the run (mode 0700), removed at the end"},
        };
        u.examples = {"pellicor-cli run --target OUT --attachments archive --password-prompt a.pst b.pst",
                      "pellicor-cli run --jobs 2 --target /srv/smaller --report /srv/report.json *.pst"};
        return u;
    }();
    return usage;
}

} // namespace cli
