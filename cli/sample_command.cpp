#include <cstdio>

#include "cli/cli_commands.h"

namespace cli {

int sampleCommand(const Args&)
{
    std::fprintf(stderr, "pellicor-cli sample: not built yet\n");
    return 2;
}

} // namespace cli
