#pragma once
// The options of one run, filled by the options page or the command line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "attachments/archive_worker.h"
#include "mailstore/attachment_filter.h"
#include "mailstore/run_rules.h"

namespace engine {

// How far the item loop in archive mode runs ahead of the item it finishes:
// enough items to keep every archive thread busy, while what they hold on
// disk (saved attachments, then archives) stays bounded. An item is always
// prepared when none is pending, however large. With 8 items the archive
// threads ran dry behind an item with one large attachment, and with 32 the
// item loop still waited for archives on a machine with many cores; the
// byte bound is what limits the disk used. An item pending holds the
// properties of its message and attachments, never their streams, so many
// of them cost little memory.
inline constexpr size_t kArchiveItemsAhead = 128;
inline constexpr uint64_t kArchiveSavedBytesAhead = 64 << 20;

struct ProcessingOptions {
    std::string archivePassword;     // empty: archives are not encrypted
    std::string targetFolder;        // receives the new PST files and backup trees
    int32_t excludeDuplicates = 0;   // non-zero: leave out repeated Internet message ids per folder
    int32_t excludeDeletedItems = 0; // exactly 1: leave out the store's Deleted Items folder
    // The three attachment fields are read only through AttachmentModeOf.
    int32_t replaceByArchive = 0;    // 1: each attachment is replaced by a ZIP archive
    int32_t backupAttachments = 0;   // 1: removed attachments are kept as files
    int32_t leaveTextNote = 0;       // 1 (remove mode only): a text note takes the attachment's place
    mailstore::AttachmentFilter attachmentFilter;  // empty: every attachment is treated
    int32_t excludeJunk = 0;                 // 1: leave out the store's Junk E-mail folder
    std::vector<std::string> excludeFolders; // shown paths of folders left out with everything below
    int32_t linkIdentical = 0;               // 1: a backup identical to one saved before is a hard link to it
    mailstore::SplitRule split;              // inactive: one new file per source

    // Never set by the options page or the command line. Tests turn off the
    // overlap of archive building, or backup writing, with the next items
    // (the one-item-at-a-time order it must reproduce), wrap the archive builder to make chosen
    // archives fail, or set how many threads build and how far ahead the
    // item loop runs.
    struct ForTests {
        bool archivesInLine = false;
        // Backups (and, in archive mode, the saved copies archives are built
        // from) written on the run's thread, one item at a time.
        bool backupsInLine = false;
        attachments::ArchiveWorker::Builder archiveBuilder;  // empty: attachments::BuildArchive
        unsigned archiveThreads = 0;                          // 0: ArchiveWorker::DefaultThreadCount()
        size_t itemsAhead = kArchiveItemsAhead;
        uint64_t savedBytesAhead = kArchiveSavedBytesAhead;
    } forTests;
};

inline mailstore::AttachmentMode AttachmentModeOf(const ProcessingOptions& o)
{
    return mailstore::AttachmentModeOf({o.replaceByArchive, o.backupAttachments, o.leaveTextNote});
}
inline void SetAttachmentMode(ProcessingOptions& o, mailstore::AttachmentMode mode)
{
    const mailstore::AttachmentModeFields f = mailstore::FieldsOf(mode);
    o.replaceByArchive = f.replaceByArchive;
    o.backupAttachments = f.backupAttachments;
    o.leaveTextNote = f.leaveTextNote;
}
inline mailstore::FolderExclusions FolderExclusionsOf(const ProcessingOptions& o)
{
    return {o.excludeDeletedItems == 1, o.excludeJunk == 1, o.excludeFolders};
}

} // namespace engine
