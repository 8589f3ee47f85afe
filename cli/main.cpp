// pellicor-cli: makes smaller copies of PST files from the command line, and
// offers the PST library's tools (inspect, verify, copy, sample).
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/cli_commands.h"

namespace {

void printHelp()
{
    std::printf("Usage: pellicor-cli COMMAND [OPTIONS] [ARGS...]\n"
                "       pellicor-cli --help | --version\n\n"
                "Makes smaller copies of Outlook PST files: attachments are removed (and backed up),\n"
                "or replaced by ZIP archives; duplicates and Deleted Items can be left out.\n"
                "Source files are never changed.\n\nCommands:\n");
    for (const auto& c : cli::commands()) std::printf("  %-8s %s\n", c.name, c.synopsis);
    std::printf("\nRun 'pellicor-cli COMMAND --help' for the options of one command.\n");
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
        return 2;
    }
    const std::string first = argv[1];
    if (first == "--help" || first == "-h" || first == "help") {
        printHelp();
        return 0;
    }
    if (first == "--version") {
        std::printf("pellicor-cli %s\n", PELLICOR_VERSION);
        return 0;
    }
    for (const auto& c : cli::commands()) {
        if (first == c.name) {
            cli::Args args(argv + 2, argv + argc);
            return c.run(args);
        }
    }
    std::fprintf(stderr, "pellicor-cli: unknown command '%s' (see --help)\n", first.c_str());
    return 2;
}
