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
    // The same failures, one each, in parts for a report.
    struct AttachmentFailure {
        std::string name;   // the attachment's display name; empty when it could not be read
        std::string what;   // what failed: one of the kAttachment... texts below
        std::string why;
        bool kept = true;   // the attachment stayed in the copy (false: only its note is missing)
    };
    std::vector<AttachmentFailure> attachmentFailures;
};

inline constexpr const char* kAttachmentSave = "save attachment";
inline constexpr const char* kAttachmentArchive = "archive attachment";
inline constexpr const char* kAttachmentRemove = "remove attachment";
inline constexpr const char* kAttachmentNote = "add text note";
inline constexpr const char* kAttachmentRead = "read attachment";

// context: the new store's folder context, with its current folder, backup
// folder and options set.
CopyResult CopyMessage(mailstore::FolderContext& context, mailstore::MailItem& sourceItem);

} // namespace attachments
