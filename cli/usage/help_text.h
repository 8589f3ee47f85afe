#pragma once
// The --help texts, made from the declarations in command_usage.h.
#include <string>

#include "cli/usage/command_usage.h"

namespace cli {

std::string HelpText(const CommandUsage& usage);
std::string ProgramHelpText(const ProgramUsage& usage);

// "-h, --help", "--target DIR": an entry's names as the texts show them.
std::string EntryNames(const OptionEntry& entry);

} // namespace cli
