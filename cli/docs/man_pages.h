#pragma once
// The manual pages pellicor-cli(1) and pellicor(1), in man(7) roff.
#include <string>

#include "cli/usage/command_usage.h"

namespace docs {

struct PageDate {
    std::string date;     // 2027-01-04
    std::string version;  // the project's version
};

// .TH and what every page sets first (no hyphenation, which would break
// option names; ragged right).
std::string PageHeader(const std::string& title, const PageDate& page);

std::string CliManPage(const cli::ProgramUsage& usage, const PageDate& page);
std::string DesktopManPage(const PageDate& page);

} // namespace docs
