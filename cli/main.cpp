// pellicor-cli: makes smaller copies of PST files from the command line, and
// offers the PST library's tools (inspect, verify, copy, sample).
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/cli_commands.h"
#include "cli/usage/help_text.h"
#include "engine/exit_status.h"

namespace {

void printHelp()
{
    std::fputs(cli::ProgramHelpText(cli::CliUsage()).c_str(), stdout);
}

} // namespace

int main(int argc, char** argv)
{
    // A file that reaches the user's file size limit must fail its write
    // (EFBIG), which is reported and cleaned up like a full disk, rather than
    // end the process and leave a half-written hidden file behind.
    std::signal(SIGXFSZ, SIG_IGN);
    if (argc < 2) {
        printHelp();
        return engine::kExitUsage;
    }
    const std::string first = argv[1];
    if (first == "--help" || first == "-h" || first == "help") {
        printHelp();
        return engine::kExitCompleted;
    }
    if (first == "--version") {
        std::printf("pellicor-cli %s\n", PELLICOR_VERSION);
        return engine::kExitCompleted;
    }
    for (const auto& c : cli::commands()) {
        if (first == c.usage.name) {
            cli::Args args(argv + 2, argv + argc);
            return c.run(args);
        }
    }
    std::fprintf(stderr, "pellicor-cli: unknown command '%s' (see --help)\n", first.c_str());
    return engine::kExitUsage;
}
