#include <cstdio>

#include "cli/cli_commands.h"

namespace cli {

int runCommand(const Args&)
{
    std::fprintf(stderr, "pellicor-cli run: not built yet\n");
    return 2;
}

} // namespace cli
