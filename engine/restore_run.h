#pragma once
// A restore: for each smaller PST a run made, a new PST in the target folder
// in which the attachments the run took out are back in their messages (see
// restored_item.h for one item). The smaller PSTs and their backup trees are
// only read. The command line and the desktop program both start it here;
// it reports through a RunObserver as a run does (log lines, labels, bars,
// items done, the end), from the thread that calls RunRestore and, with
// several jobs, from one thread per file at a time (calls never overlap).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/run_observer.h"
#include "mailstore/attachment_filter.h"

namespace engine {

struct RestoreOptions {
    std::string targetFolder;     // absolute; receives the restored PST files
    // The backup tree of the one smaller PST given, moved away from it on
    // its own; empty: the tree beside the PST, as the run left it.
    std::string backups;
    std::string archivePassword;  // opens encrypted archives; empty: none given
    // Only the attachments it selects are put back (as a run would have
    // treated them); the others keep their note or archive.
    mailstore::AttachmentFilter filter;
    unsigned jobs = 1;            // files restored at a time (0 counts as 1)
    // Told each hidden file a restore writes into, as soon as it exists (a
    // file system that cannot make unnamed files), so that a program ended
    // at once can remove it; called from the thread restoring that file.
    std::function<void(const std::string& hiddenPath)> onHiddenFile;
};

// One attachment that could not be put back, or a file that could not be
// restored at all (item and attachment empty).
struct RestoreFailure {
    std::string folder;      // "\" between names; "" for the top or none
    std::string item;        // the item's subject
    std::string attachment;  // the attachment's name
    std::string why;
    std::string line;        // as the log shows it, in red
};

struct RestoredFile {
    std::string smallerPath;
    std::string restoredPath;  // the new PST's name in the target ("" until settled)
    bool started = false;      // false: a stop came before its turn
    bool written = false;      // restoredPath is on disk and whole
    bool stopped = false;      // a stop cut it short (nothing of it was kept)
    uint64_t sizeBefore = 0;   // of the smaller PST
    uint64_t sizeAfter = 0;    // of the restored PST, once written
    uint64_t items = 0;        // regular items copied
    uint64_t itemsTotal = 0;
    uint64_t restored = 0;     // attachments put back
    uint64_t notRestored = 0;  // attachments a record or note names that could not be put back
    uint64_t leftByFilter = 0; // attachments the filter did not select: they keep their note or archive
    uint64_t byNotes = 0;      // of restored: found through their text notes (a file made before records)
    // Items with attachments taken out that neither a record nor a note
    // tells how to put back (a plain remove run before records): none of them
    // can be restored.
    bool unrestorable = false;
    std::vector<RestoreFailure> failures;
};

struct RestoreSummary {
    std::vector<RestoredFile> files;  // every file given, in order
    bool stopped = false;
    bool hadFailures() const;
    // 0 every attachment restored, 1 some could not be, 130 stopped.
    int exitStatus() const;
};

// Restores every file, `options.jobs` at a time. stopRequested is asked
// before each item: once it gives true, the files in hand are abandoned
// (nothing of them is left in the target) and no other file starts.
RestoreSummary RunRestore(const std::vector<std::string>& smallerFiles, const RestoreOptions& options,
                          RunObserver& observer, const std::function<bool()>& stopRequested = {});

namespace text {
// The block of one file at the end, one line each:
//   Restore of SMALLER
//   New file: PATH | No new file was made: WHY | Stopped: nothing of it was kept | Not started
//   Items: N, attachments restored: N (N by their text notes), not restored: N, left by the filter: N
//   Size: BEFORE → AFTER
//   and the line for a file whose attachments cannot be restored
std::vector<std::string> RestoreSummaryLines(const RestoredFile& file);
// "Restore completed: every attachment is back.", or how many failed, or stopped.
std::string RestoreFinalMessage(const RestoreSummary& summary);
} // namespace text

} // namespace engine
