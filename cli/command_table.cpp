#include "cli/cli_commands.h"

namespace cli {

const std::vector<Command>& commands()
{
    static const std::vector<Command> table = {
        {RunUsage(), runCommand},   {InspectUsage(), inspectCommand}, {VerifyUsage(), verifyCommand},
        {CopyUsage(), copyCommand}, {RestoreUsage(), restoreCommand}, {SampleUsage(), sampleCommand},
    };
    return table;
}

} // namespace cli
