#pragma once
// The copy step of a run: one source item becomes a new item in the current
// folder of the new store, and the attachments of the copy are saved, removed,
// and replaced by an archive or a text note as the options say. The source
// item is never changed.
#include <cstdint>
#include <string>
#include <vector>

#include "mailstore/store_session.h"

namespace attachments {

struct CopyResult {
    bool copied = false;            // the copy was written into the new store
    std::string itemError;          // why not, when it was not
    uint32_t attachmentsRemoved = 0;   // taken out without an archive in their place
    uint32_t attachmentsArchived = 0;  // replaced by an archive
    uint32_t attachmentsBackedUp = 0;  // saved into the backup folder
    uint32_t attachmentsMatched = 0;   // selected by an active attachment filter
    // One text per attachment that could not be treated as asked (it then
    // stays in the copy) or whose note could not be added.
    std::vector<std::string> attachmentErrors;
};

// context: the new store's folder context, with its current folder, backup
// folder and options set.
CopyResult CopyMessage(mailstore::FolderContext& context, mailstore::MailItem& sourceItem);

} // namespace attachments
