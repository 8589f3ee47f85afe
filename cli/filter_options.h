#pragma once
// The attachment filter options of `run` and `inspect --plan`: --min-size,
// --older-than, --only-types, --skip-types.
#include <cstdint>

#include "cli/option_parser.h"
#include "mailstore/attachment_filter.h"

namespace cli {

// Adds the four options to parser; their values go into filter. A missing or
// bad value is a UsageError naming the option and an example. now: the
// moment "730d" counts back from.
void AddFilterOptions(OptionParser& parser, mailstore::AttachmentFilter& filter, int64_t now);

// Seconds since 1970 UTC now.
int64_t NowSeconds();

} // namespace cli
