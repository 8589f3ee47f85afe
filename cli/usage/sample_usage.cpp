// pellicor-cli sample.
#include "cli/usage/command_usage.h"

namespace cli {

const CommandUsage& SampleUsage()
{
    static const CommandUsage usage = [] {
        CommandUsage u;
        u.name = "sample";
        u.summary = "write a synthetic sample mailbox";
        u.synopsis = {"sample NEW.pst [--folders N] [--messages N] [--attachment-size BYTES] [--size BYTES] "
                      "[--seed N] [--encryption METHOD]"};
        u.description = {"Writes a synthetic mailbox: nested folders (and Deleted Items) holding messages with plain "
                         "and HTML bodies, several recipients, attachments of mixed kinds and sizes (documents, "
                         "images, archives, hidden inline images, embedded messages), duplicates and non-ASCII "
                         "names. The same options and seed give the same content."};
        u.groups = {{"Options:",
                     {
                         {{{"--folders", "N", ValueKind::Text}}, "folders to create below the top folder (default 8)"},
                         {{{"--messages", "N", ValueKind::Text}}, "messages to write (default 60)"},
                         {{{"--attachment-size", "B", ValueKind::Text}},
                          "typical attachment size in bytes (default 49152)"},
                         {{{"--size", "B", ValueKind::Text}},
                          "keep writing messages until about B bytes of content (overrides --messages)"},
                         {{{"--seed", "N", ValueKind::Text}}, "seed of the content (default 1)"},
                         {{{"--encryption", "METHOD", ValueKind::Choice}},
                          "how the file's data blocks are encoded:",
                          {{"none", "not encoded (default)"}, {"compressible", "Outlook's default encoding"}}},
                         HelpOption(),
                     }}};
        u.exitStatus = {{0, "written"},
                        {1, "the file could not be written"},
                        {2, "usage error"},
                        {130, "ended by INT, TERM or HUP (the unfinished file is removed)"}};
        u.files = {{"NEW.pst", "the sample mailbox, written under a hidden name beside it and renamed when it is "
                               "whole"}};
        u.operands = ValueKind::NewFile;
        return u;
    }();
    return usage;
}

} // namespace cli
