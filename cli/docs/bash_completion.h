#pragma once
// The bash completion of pellicor-cli: its commands, each command's options
// and the values they take.
#include <string>

#include "cli/usage/command_usage.h"

namespace docs {

std::string BashCompletion(const cli::ProgramUsage& usage);

} // namespace docs
