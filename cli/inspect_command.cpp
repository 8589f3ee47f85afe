#include <cstdio>

#include "cli/cli_commands.h"

namespace cli {

int inspectCommand(const Args&)
{
    std::fprintf(stderr, "pellicor-cli inspect: not built yet\n");
    return 2;
}

} // namespace cli
