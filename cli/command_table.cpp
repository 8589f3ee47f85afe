#include "cli/cli_commands.h"

namespace cli {

const std::vector<Command>& commands()
{
    static const std::vector<Command> table = {
        {"run", "make smaller copies of PST files into a target folder", runCommand},
        {"inspect", "report the folders, items and attachments of a PST file", inspectCommand},
        {"verify", "check the structure of a PST file", verifyCommand},
        {"copy", "copy a whole PST file into a new compact one", copyCommand},
        {"sample", "write a synthetic sample mailbox", sampleCommand},
    };
    return table;
}

} // namespace cli
