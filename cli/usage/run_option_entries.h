#pragma once
// The declarations run and inspect --plan share, so both describe these
// options alike.
#include "cli/usage/command_usage.h"

namespace cli {

OptionEntry AttachmentModeOption();
std::vector<OptionEntry> ExclusionOptions();  // --exclude-duplicates, -deleted-items, -junk, -folders
OptionGroup AttachmentFilterGroup();
std::vector<OptionEntry> SplitOptions();  // --split-size, --split-by

} // namespace cli
