#pragma once
// The copy step of a run: one source item becomes a new item in the current
// folder of the new store, and the attachments of the copy are saved, removed,
// and replaced by an archive or a text note as the options say. The source
// item is never changed.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mailstore/run_failure.h"
#include "mailstore/store_session.h"

namespace attachments {

struct CopyResult {
    bool copied = false;            // the copy was written into the new store
    std::string itemError;          // why not, when it was not
    uint32_t attachmentsRemoved = 0;   // taken out without an archive in their place
    uint32_t attachmentsArchived = 0;  // replaced by an archive
    uint32_t attachmentsBackedUp = 0;  // saved into the backup folder
    uint32_t attachmentsMatched = 0;   // selected by an active attachment filter
    // One per attachment that could not be treated as asked (it then stays
    // in the copy): its name, what failed and why, and the sentence the log
    // tells after the item's name.
    std::vector<mailstore::Failure> attachmentFailures;
};

class ArchiveWorker;
class BackupWriter;

// An item between the two phases of its copy. Dropped before FinishCopy, it
// waits for its archives and removes every file it made, backups included,
// so that the item is as if it had never been started.
class PreparedCopy {
public:
    PreparedCopy();
    ~PreparedCopy();
    PreparedCopy(PreparedCopy&&) noexcept;
    PreparedCopy& operator=(PreparedCopy&&) noexcept;

    // Bytes of the attachments saved for archives (to the temporary or the
    // backup folder), or handed to the backup writer, that this copy still
    // holds on to; 0 once finished.
    uint64_t savedBytes() const;

    struct State;

private:
    friend PreparedCopy PrepareCopy(mailstore::FolderContext&, mailstore::MailItem&, ArchiveWorker&, BackupWriter&);
    friend CopyResult FinishCopy(PreparedCopy&);
    std::unique_ptr<State> state_;
};

// The first phase: a new item of the current folder is made a copy of
// sourceItem, and each attachment to treat is saved (in archive mode a small
// one is read into memory instead, and only its backup saved); in archive
// mode its archive is asked of worker, and the attachment stays until FinishCopy
// (when backups is in the background, the saved copy is handed to it, and
// the archive is built once that copy is written). In remove mode with
// backups, its backup is handed to backups, and it stays until FinishCopy
// knows the backup written.
// Only the source and files are touched: neither the new store nor the log.
// context: the new store's folder context, with its current folder, backup
// folder and options set. sourceItem must outlive the prepared copy.
PreparedCopy PrepareCopy(mailstore::FolderContext& context, mailstore::MailItem& sourceItem, ArchiveWorker& worker,
                         BackupWriter& backups);

// The second phase: in the attachments' order, each archive (waited for)
// takes its attachment's place, each attachment whose backup is written
// (waited for) leaves, then the new item is written into the new
// store. The texts and counts are those of treating each attachment whole
// before the next. Called once.
CopyResult FinishCopy(PreparedCopy& prepared);

// Both phases at once, archives and backups made on the caller's thread.
CopyResult CopyMessage(mailstore::FolderContext& context, mailstore::MailItem& sourceItem);

} // namespace attachments
