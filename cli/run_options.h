#pragma once
// The options `run` and `inspect --plan` share: what happens to attachments,
// which items are left out, the target folder, the archive password's
// source and the attachment filters. Both commands define them here, once.
#include <cstdint>
#include <string>

#include "cli/option_parser.h"
#include "engine/processing_options.h"

namespace cli {

struct RunChoices {
    engine::ProcessingOptions options;  // exclusions and the attachment filter
    std::string mode = "remove";        // as given with --attachments
    std::string target;
    std::string passwordFile, passwordEnv;
    bool passwordPrompt = false;
    int passwordSources = 0;  // how many of the three password options were given
};

// What a missing password value is called in the messages of a command.
struct PasswordValueNames {
    const char* file;  // "--password-file needs a <file>"
    const char* env;   // "--password-env needs a <env>"
};

void AddRunOptions(OptionParser& parser, RunChoices& choices, const PasswordValueNames& names, int64_t now);

// Sets the attachment fields of options for an --attachments mode (remove,
// remove-note, archive, archive-backup); false, with error set, for another.
bool ApplyAttachmentMode(const std::string& mode, engine::ProcessingOptions& options, std::string& error);

} // namespace cli
