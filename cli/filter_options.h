#pragma once
// Options shared by `run` and `inspect --plan`: the attachment mode and the
// attachment filter (--min-size, --older-than, --only-types, --skip-types).
#include <cstdint>
#include <string>

#include "cli/cli_commands.h"
#include "engine/processing_options.h"
#include "mailstore/attachment_filter.h"

namespace cli {

enum class FilterOption { NotFilter, Taken, Bad };

// Looks at args[i]; when it is a filter option, takes its value (moving i on)
// into filter. Bad: error holds the usage message, naming the option and an
// example. now: the moment "730d" counts back from.
FilterOption TakeFilterOption(const Args& args, size_t& i, mailstore::AttachmentFilter& filter, std::string& error,
                              int64_t now);

// Sets the attachment fields of options for an --attachments mode (remove,
// remove-note, archive, archive-backup); false, with error set, for another.
bool ApplyAttachmentMode(const std::string& mode, engine::ProcessingOptions& options, std::string& error);

// Seconds since 1970 UTC now.
int64_t NowSeconds();

// Lines for --help.
extern const char* const kFilterOptionsHelp;

} // namespace cli
