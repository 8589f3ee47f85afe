#include <cstdio>

#include "cli/cli_commands.h"

namespace cli {

int verifyCommand(const Args&)
{
    std::fprintf(stderr, "pellicor-cli verify: not built yet\n");
    return 2;
}

} // namespace cli
