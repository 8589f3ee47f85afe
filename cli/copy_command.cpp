#include <cstdio>

#include "cli/cli_commands.h"

namespace cli {

int copyCommand(const Args&)
{
    std::fprintf(stderr, "pellicor-cli copy: not built yet\n");
    return 2;
}

} // namespace cli
