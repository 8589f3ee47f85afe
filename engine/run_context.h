#pragma once
// The state of one run, held by its worker thread.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "attachments/archive_worker.h"
#include "attachments/backup_tree.h"
#include "attachments/backup_writer.h"
#include "engine/destination_plan.h"
#include "engine/duplicate_filter.h"
#include "engine/output_parts.h"
#include "engine/processing_options.h"
#include "engine/run_observer.h"
#include "engine/run_progress.h"
#include "engine/source_summary.h"
#include "mailstore/store_session.h"
#include "pst/io/file_access.h"

namespace engine {

class RunContext {
public:
    RunContext(RunObserver& observer, const std::atomic<bool>& stopRequested, std::vector<std::string> pstPaths,
               ProcessingOptions options, std::mutex& summaryMutex, RunSummary& summary);

    bool stopRequested() const { return stopRequested_.load(); }
    void logLine(const std::string& text, Rgb colour) { observer.logLine(text, colour); }
    // A failure of the current source: its red line (made from the record,
    // text::FailureText), the record kept in the source's summary for the
    // report, and one more in the summary's `counter`, the figure that makes
    // it one of the run's problems (nullptr when the source is counted as
    // not opened instead).
    void fail(Failure failure, uint64_t SourceSummary::*counter);
    // A red line that is no failure of its own (what a stop left out, the new
    // file that can no longer be written, told once it is closed); failures
    // go through fail().
    void logFailure(const std::string& text) { observer.logLine(text, LogColour::Failure); }
    // Starts the summary of the next source.
    void addSource(SourceSummary source);
    // Changes the summary of the source being processed, under the lock.
    void updateSource(const std::function<void(SourceSummary&)>& change);

    RunObserver& observer;
    const std::vector<std::string> pstPaths;
    const ProcessingOptions options;
    const mailstore::AttachmentOptions attachmentOptions;
    mailstore::StoreSession sourceSession{mailstore::StoreSession::Role::Source};
    mailstore::StoreSession destinationSession{mailstore::StoreSession::Role::Destination};
    DuplicateFilter duplicateFilter;
    // Builds the archives: on its own thread in archive mode, while the item
    // loop goes on with the next item.
    attachments::ArchiveWorker archiveWorker;
    // Writes the backups on its own thread in remove mode with backups and
    // no note, while the item loop reads the next attachments.
    attachments::BackupWriter backupWriter;
    // Of backupWriter.bytesLinked(), what the sources' summaries already hold.
    uint64_t backupBytesLinkedCounted = 0;
    // Whether the item loop prepares the next item before it finishes one.
    const bool overlapItems;
    int32_t totalFolders = 0;
    int32_t foldersDone = 0;
    // The target folder, resolved once when the run starts and held open.
    std::shared_ptr<const mailstore::OutputFolder> targetFolder;
    // The current PST's backup tree (named after its new file) and the
    // backup folder of the source folder being walked.
    std::shared_ptr<const mailstore::OutputFolder> backupRoot;
    // Gives the backup folder of the source folder being walked, made on the
    // first call: a folder where nothing is saved is never made.
    std::function<std::shared_ptr<const mailstore::OutputFolder>()> backupFolder;
    // Where the current PST goes: its names, complete or not, and its backup root.
    attachments::NewPstPlace place;
    std::string destinationPstPath;
    // With a split: the current source's parts, which take the place of
    // destinationSession's one new file (that session then only lends its
    // folder context to the copy step).
    std::unique_ptr<OutputParts> parts;
    // Folders walked in the current source, so that a damaged tree that lists
    // a folder twice cannot make the walk loop.
    std::set<uint32_t> foldersSeen;
    // The folders of the current source that are left out.
    mailstore::FolderRules folderRules;
    // A stop request left items or folders of the current source uncopied.
    bool cutShort = false;
    // A write to the current source's new file failed: nothing more can go
    // into it, so the rest of the source is not read.
    bool newFileLost = false;
    // Sets newFileLost, and says so once, when the new file has just become
    // unwritable.
    void checkNewFileLost();
    // Destinations settled before the run, by source index; empty: each
    // source finds its new file's name when it starts.
    std::vector<PlannedDestination> plan;
    // Sources opened before the run (to take their digest), by position in
    // pstPaths: each is read from that open file, never opened again by its
    // path. A source without one is opened by its path.
    std::vector<std::shared_ptr<pst::RandomAccessFile>> openedSources;
    size_t sourceIndex = 0;
    ProgressMeter progress;
    // Tells how far the run has got: when due, or at once when forced.
    void reportProgress(bool force = false);

private:
    const std::atomic<bool>& stopRequested_;
    std::mutex& summaryMutex_;
    RunSummary& summary_;
};

// The loop over the run's PST files (the worker's whole job). Throws when
// the target folder cannot be made.
void ProcessPstList(RunContext& run);
// Per PST: the new file in the target folder and the backup root.
bool PrepareDestination(RunContext& run, const std::string& pstPath);
// Per PST: opens the source (or takes the file opened before the run),
// before anything is made for it; false (told and noted) when it cannot be
// opened as a PST.
bool OpenSourceStore(RunContext& run, const std::string& pstPath, std::shared_ptr<pst::RandomAccessFile> opened);
// Per PST: walks the open source into the new file.
void ProcessSourceStore(RunContext& run, const std::string& pstPath);

} // namespace engine
