#pragma once
// Sub-commands of pellicor-cli. Each takes the arguments after its own name
// and returns the process exit status. Each lives in its own file.
#include <string>
#include <vector>

#include "cli/usage/command_usage.h"

namespace cli {

using Args = std::vector<std::string>;

struct Command {
    const CommandUsage& usage;  // its name, options and help
    int (*run)(const Args& args);
};

// All sub-commands, in the order --help lists them (that of CliUsage()).
const std::vector<Command>& commands();

int runCommand(const Args& args);      // run_command.cpp
int inspectCommand(const Args& args);  // inspect_command.cpp
int planCommand(const Args& args);     // plan_command.cpp (inspect --plan)
int verifyCommand(const Args& args);   // verify_command.cpp
int copyCommand(const Args& args);     // copy_command.cpp
int restoreCommand(const Args& args);  // restore_command.cpp
int sampleCommand(const Args& args);   // sample_command.cpp

} // namespace cli
