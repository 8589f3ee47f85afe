// The loop over the run's PST files: for each, a new PST in the target folder,
// then the walk over the source.
#include <exception>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "attachments/backup_tree.h"
#include "attachments/folder_paths.h"
#include "engine/destination_plan.h"
#include "attachments/unique_file_path.h"
#include "engine/filter_values.h"
#include "engine/folder_walk.h"
#include "engine/item_loop.h"
#include "engine/failure_text.h"
#include "engine/output_parts.h"
#include "engine/run_context.h"
#include "engine/run_leftovers.h"
#include "engine/status_texts.h"
#include "mailstore/error_text.h"

namespace engine {
namespace {

uint64_t fileSize(const std::string& path)
{
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<uint64_t>(size);
}

// False, with the kind of file in `why`, for a FIFO, device, socket or folder;
// stat() never waits on any of them.
bool isRegularFile(const std::string& path, std::string& why)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return true;  // the reader says why it cannot be opened
    if (S_ISREG(st.st_mode)) return true;
    if (S_ISDIR(st.st_mode)) why = "it is a folder, not a file";
    else if (S_ISFIFO(st.st_mode)) why = "it is a named pipe (FIFO), not a regular file";
    else if (S_ISSOCK(st.st_mode)) why = "it is a socket, not a regular file";
    else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) why = "it is a device, not a regular file";
    else why = "it is not a regular file";
    return false;
}

// A filtered run says how many attachments the filter selected in the source,
// so that a filter which selected nothing is plain to see.
void logFilterMatches(RunContext& run)
{
    uint64_t matched = 0;
    run.updateSource([&](SourceSummary& s) { matched = s.attachmentsMatched; });
    run.logLine(FilterMatchesLine(matched), LogColour::Folder);
}

// Remove mode with backups writes them on the writer's thread, with or
// without notes (a note, which names its backup, is made when the item is
// finished); archive mode writes there the saved copies its archives are
// built from (backups or temporary files), so that the item loop only reads
// the source.
bool BackupsInBackground(const ProcessingOptions& options)
{
    if (options.forTests.backupsInLine) return false;
    const mailstore::AttachmentMode mode = AttachmentModeOf(options);
    if (mailstore::ModeArchives(mode)) return !options.forTests.archivesInLine;
    return mailstore::ModeBacksUp(mode);
}

} // namespace

RunContext::RunContext(RunObserver& obs, const std::atomic<bool>& stopRequested, std::vector<std::string> paths,
                       ProcessingOptions opts, std::mutex& summaryMutex, RunSummary& summary)
    : observer(obs),
      pstPaths(std::move(paths)),
      options(std::move(opts)),
      attachmentOptions{options.archivePassword, AttachmentModeOf(options), options.attachmentFilter},
      duplicateFilter(options.excludeDuplicates != 0),
      archiveWorker(mailstore::ModeArchives(attachmentOptions.mode) && !options.forTests.archivesInLine,
                    options.forTests.archiveBuilder ? options.forTests.archiveBuilder : attachments::BuildArchive,
                    options.forTests.archiveThreads ? options.forTests.archiveThreads
                                                    : attachments::ArchiveWorker::DefaultThreadCount()),
      backupWriter(BackupsInBackground(options)),
      overlapItems((mailstore::ModeArchives(attachmentOptions.mode) && !options.forTests.archivesInLine) ||
                   BackupsInBackground(options)),
      stopRequested_(stopRequested),
      summaryMutex_(summaryMutex),
      summary_(summary)
{
    backupWriter.LinkIdentical(options.linkIdentical == 1);
}

void RunContext::addSource(SourceSummary source)
{
    std::lock_guard<std::mutex> lock(summaryMutex_);
    summary_.sources.push_back(std::move(source));
}

void RunContext::fail(Failure failure, uint64_t SourceSummary::*counter)
{
    std::string sourcePath;
    updateSource([&](SourceSummary& s) { sourcePath = s.sourcePath; });
    logFailure(text::FailureText(failure, sourcePath));
    updateSource([&](SourceSummary& s) {
        s.failures.push_back(std::move(failure));
        if (counter) ++(s.*counter);
    });
}

void RunContext::checkNewFileLost()
{
    if (newFileLost) return;
    if (parts) {
        const std::string error = parts->writeError();
        if (error.empty()) return;
        newFileLost = true;
        logFailure("A new PST file of " + pstPaths[sourceIndex] + " can no longer be written (" + error +
                   "): the rest of its source is left out.");
        return;
    }
    if (destinationSession.NewFileWriteError().empty()) return;
    newFileLost = true;
    logFailure("The new PST file " + destinationPstPath +
               " can no longer be written: the rest of its source is left out.");
}

void RunContext::updateSource(const std::function<void(SourceSummary&)>& change)
{
    std::lock_guard<std::mutex> lock(summaryMutex_);
    if (!summary_.sources.empty()) change(summary_.sources.back());
}

namespace {

// The sources a stop came before: listed in the summary as not started.
void noteNotStarted(RunContext& run, size_t from)
{
    for (size_t i = from; i < run.pstPaths.size(); ++i) {
        SourceSummary entry;
        entry.sourcePath = run.pstPaths[i];
        entry.sizeBefore = fileSize(entry.sourcePath);
        entry.started = false;
        run.addSource(std::move(entry));
    }
}

const PlannedDestination* plannedFor(const RunContext& run)
{
    return run.sourceIndex < run.plan.size() ? &run.plan[run.sourceIndex] : nullptr;
}

// A stop cut the source short: its new file must not pass for a whole copy,
// so it gets a name that says so (never over another file). Its backup tree
// keeps its name, which the notes inside the file give.
void nameAsIncomplete(RunContext& run)
{
    const auto& incompletePath = run.place.incompletePstPath;
    if (!incompletePath) return;
    constexpr unsigned kAttempts = 10000;
    auto attempt = std::make_shared<unsigned>(0);
    run.destinationSession.PlaceNewFileUnder(incompletePath(0), [incompletePath, attempt]() {
        return ++*attempt < kAttempts ? incompletePath(*attempt) : std::string();
    });
    run.destinationPstPath = incompletePath(0);
}

// path below `from` (or from itself), given again below `to`.
std::string rebased(const std::string& path, const std::string& from, const std::string& to)
{
    if (path == from) return to;
    if (path.size() > from.size() && path.compare(0, from.size(), from) == 0 && path[from.size()] == '/')
        return to + path.substr(from.size());
    return path;
}

// The target folder is held, so a run whose target was moved or renamed
// meanwhile wrote on into it: its paths are told where they now are.
void followMovedTarget(RunContext& run, bool& told)
{
    const std::string was = run.targetFolder->path();
    const std::string now = run.targetFolder->CurrentPath();
    if (now.empty() || now == was) return;
    if (!told)
        run.logLine("The target folder " + was + " was moved or renamed during the run: the new files and backups "
                    "are in " + now + ".",
                    LogColour::Folder);
    told = true;
    run.destinationPstPath = rebased(run.destinationPstPath, was, now);
    run.updateSource([&](SourceSummary& s) { s.backupFolder = rebased(s.backupFolder, was, now); });
}

} // namespace

void RunContext::reportProgress(bool force)
{
    if (progress.due() || force) observer.runProgress(progress.progress());
}

namespace {

// The backup root (named `name` in the target) is made when the source
// starts, or by the plan, which holds its name; when nothing was saved in
// it (also when the source could not be treated at all), an empty folder
// beside the new file would tell the user nothing, and it goes.
void removeEmptyBackupRoot(RunContext& run, const std::string& name)
{
    if (!run.targetFolder || !run.targetFolder->usable() || name.empty()) return;
    // Left alone unless the folder is empty.
    run.targetFolder->RemoveIfEmpty(name);
    if (!run.targetFolder->Has(name)) run.updateSource([](SourceSummary& s) { s.backupFolder.clear(); });
}

} // namespace

namespace {

// A source whose new file is split: its parts are made as its items come,
// and all of them closed at its end.
void ProcessSplitSource(RunContext& run, const std::string& path, bool& targetMoveTold)
{
    run.place = {};
    run.destinationPstPath.clear();
    try {
        const PlannedDestination* planned = plannedFor(run);
        run.place = planned ? planned->place : attachments::ChooseNewPstPlace(run.targetFolder, SourceFileName(path));
    } catch (const std::exception& e) {
        const std::string why = mailstore::ErrorText(e);
        run.fail({.what = Failure::kCreateNewFile, .why = why}, nullptr);
        run.updateSource([](SourceSummary& s) { s.opened = false; });
        run.sourceSession.Close();
        return;
    }
    run.backupRoot = run.place.backupRoot;
    run.backupFolder = [root = run.place.backupRoot] { return root; };
    run.updateSource([&](SourceSummary& s) { s.backupFolder = run.place.backupRoot->path(); });
    // Restore records name backups from the parts' folder, the target.
    run.destinationSession.Close();
    run.destinationSession.folderContext.storeFolder = run.targetFolder->path();
    OutputParts::Events events;
    events.failure = [&run](Failure failure, uint64_t SourceSummary::*counter) {
        run.fail(std::move(failure), counter);
    };
    events.note = [&run](const std::string& text) { run.logLine(text, LogColour::Folder); };
    run.parts = std::make_unique<OutputParts>(run.options.split, run.place, run.targetFolder, std::move(events));
    ProcessSourceStore(run, path);
    if (run.options.attachmentFilter.active()) logFilterMatches(run);
    run.parts->closeAll(run.cutShort || run.newFileLost);
    const std::vector<PartSummary> parts = run.parts->parts();
    run.parts.reset();
    run.sourceSession.Close();
    for (const PartSummary& p : parts)
        if (!p.complete) run.logFailure("The new PST file " + p.path + std::string(text::kPartialCopy));
    // Cut short by a stop, the source's parts hold only the items copied
    // before it, even when each of them was finished before the stop.
    const bool stopped = run.cutShort && !run.newFileLost;
    followMovedTarget(run, targetMoveTold);
    const std::string was = run.targetFolder->path(), now = run.targetFolder->CurrentPath();
    removeEmptyBackupRoot(run, run.place.backupFolderName);
    run.updateSource([&](SourceSummary& s) {
        s.parts = parts;
        uint64_t total = 0;
        for (PartSummary& p : s.parts) {
            if (!now.empty() && now != was) p.path = rebased(p.path, was, now);
            total += p.size;
        }
        s.destinationPath = s.parts.empty() ? std::string() : s.parts.front().path;
        s.destinationWritten = !s.parts.empty();
        s.sizeAfter = total;
        s.incomplete = stopped && !s.parts.empty();
    });
}

} // namespace

void ProcessPstList(RunContext& run)
{
    run.observer.setProgress(ProgressBar::Files, 0);
    uint64_t allBytes = 0;
    for (const auto& path : run.pstPaths) allBytes += fileSize(path);
    run.progress.startRun(allBytes);
    if (!run.pstPaths.empty() && !run.targetFolder)
        run.targetFolder = mailstore::OutputFolder::Open(attachments::ResolveTargetFolder(run.options.targetFolder));
    const size_t n = run.pstPaths.size();
    size_t done = 0;
    bool targetMoveTold = false;
    const auto fileDone = [&] {
        done += 100;
        run.observer.setProgress(ProgressBar::Files, static_cast<int>(done / n));
    };
    for (run.sourceIndex = 0; run.sourceIndex < n; ++run.sourceIndex) {
        const std::string& path = run.pstPaths[run.sourceIndex];
        if (run.stopRequested()) {
            noteNotStarted(run, run.sourceIndex);
            break;
        }
        const std::shared_ptr<pst::RandomAccessFile> opened =
            run.sourceIndex < run.openedSources.size() ? run.openedSources[run.sourceIndex] : nullptr;
        SourceSummary entry;
        entry.sourcePath = path;
        entry.sizeBefore = opened ? opened->size() : fileSize(path);
        run.progress.startSource(entry.sizeBefore);
        run.addSource(std::move(entry));
        run.observer.setLabel(StatusLabel::CurrentPst, path);
        run.logLine(std::string(text::kStartProcess) + path, LogColour::PstStart);
        const PlannedDestination* planned = plannedFor(run);
        std::string notRegular;
        if (!opened && !isRegularFile(path, notRegular)) {
            // Refused before anything is made for it, and before any open that could wait.
            run.fail({.what = Failure::kOpenSource, .why = notRegular, .file = path}, nullptr);
            if (planned) removeEmptyBackupRoot(run, planned->place.backupFolderName);
            run.progress.endSource();
            fileDone();
            continue;
        }
        // Nothing is made in the target for a source that does not open as a PST.
        if (!OpenSourceStore(run, path, opened)) {
            if (planned) removeEmptyBackupRoot(run, planned->place.backupFolderName);
            run.progress.endSource();
            fileDone();
            continue;
        }
        run.cutShort = false;
        run.newFileLost = false;
        if (run.options.split.active()) {
            ProcessSplitSource(run, path, targetMoveTold);
            run.progress.endSource();
            run.reportProgress(true);
            if (!(run.cutShort || run.newFileLost)) fileDone();
            continue;
        }
        const bool created = PrepareDestination(run, path);
        const std::string pending = run.destinationSession.PendingFilePath();
        RegisterLeftover(pending);
        if (created) ProcessSourceStore(run, path);
        if (run.options.attachmentFilter.active()) logFilterMatches(run);
        const bool incomplete = created && run.cutShort && !run.newFileLost;
        if (incomplete) nameAsIncomplete(run);
        // The new file is complete once its store is closed.
        std::string error;
        const bool closed = run.destinationSession.Close(error);
        UnregisterLeftover(pending);
        // Counted as a source not opened, below.
        if (!closed)
            run.fail({.what = Failure::kWriteNewFile, .why = error, .file = run.destinationPstPath}, nullptr);
        const std::string& placedAt = run.destinationSession.storePath;
        if (error.empty() && !placedAt.empty() && placedAt != run.destinationPstPath) {
            run.logLine("The new PST file is " + placedAt + ": " + run.destinationPstPath +
                            " was taken meanwhile. Its backups are in " + run.backupRoot->path() + ".",
                        LogColour::Folder);
            run.destinationPstPath = placedAt;
        }
        if (created) followMovedTarget(run, targetMoveTold);
        if (closed && incomplete)
            run.logFailure("The new PST file " + run.destinationPstPath + std::string(text::kPartialCopy));
        run.sourceSession.Close();
        removeEmptyBackupRoot(run, run.place.backupFolderName);
        std::error_code ec;
        const bool written = created && error.empty() && std::filesystem::is_regular_file(run.destinationPstPath, ec);
        run.updateSource([&](SourceSummary& s) {
            s.destinationPath = created ? run.destinationPstPath : std::string();
            s.destinationWritten = written;
            s.sizeAfter = written ? fileSize(run.destinationPstPath) : 0;
            s.incomplete = written && incomplete;
            if (!error.empty()) s.opened = false;
        });
        run.progress.endSource();
        run.reportProgress(true);
        // A source cut short by a stop is not done: the bar does not count it.
        if (!incomplete) fileDone();
    }
}

bool PrepareDestination(RunContext& run, const std::string& pstPath)
{
    const PlannedDestination* planned = plannedFor(run);
    run.destinationSession.Close();
    run.destinationSession.storePath.clear();
    run.destinationPstPath.clear();
    run.place = {};
    std::string error;
    bool opened = false;
    try {
        run.place = planned ? planned->place : attachments::ChooseNewPstPlace(run.targetFolder, SourceFileName(pstPath));
        const attachments::NewPstPlace& place = run.place;
        run.destinationPstPath = place.pstPath;
        run.backupRoot = place.backupRoot;
        run.backupFolder = [root = place.backupRoot] { return root; };
        run.updateSource([&](SourceSummary& s) { s.backupFolder = place.backupRoot->path(); });
        opened = run.destinationSession.OpenStore(place.pstPath, error, place.nextFreePstPath, run.targetFolder.get());
    } catch (const std::exception& e) {
        error = mailstore::ErrorText(e);
    }
    if (!opened) {
        // Nothing of this source could go anywhere: say so once and go on with the next.
        const std::string why = error.empty() ? std::string("unknown reason") : error;
        run.fail({.what = Failure::kCreateNewFile, .why = why, .file = run.destinationPstPath}, nullptr);
        run.updateSource([](SourceSummary& s) { s.opened = false; });
    }
    return opened;
}

bool OpenSourceStore(RunContext& run, const std::string& pstPath, std::shared_ptr<pst::RandomAccessFile> opened)
{
    run.observer.setProgress(ProgressBar::Folders, 0);
    run.sourceSession.Close();
    std::string error;
    if (!(opened ? run.sourceSession.OpenSourceFile(pstPath, std::move(opened), error)
                 : run.sourceSession.OpenStore(pstPath, error))) {
        if (error.empty()) error = text::kCannotOpenPst;
        run.fail({.what = Failure::kOpenSource, .why = error}, nullptr);
        return false;
    }
    run.updateSource([](SourceSummary& s) { s.opened = true; });
    return true;
}

namespace {
void keepSourceStoreSettings(RunContext& run, const std::string& pstPath);
void walkSource(RunContext& run);
} // namespace

void ProcessSourceStore(RunContext& run, const std::string& pstPath)
{
    if (run.parts) {
        OutputParts::StoreLikeSource like;
        try {
            like.password = run.sourceSession.StorePassword();
        } catch (const std::exception& e) {
            run.fail({.what = Failure::kReadStorePassword, .why = mailstore::ErrorText(e), .file = pstPath},
                     &SourceSummary::foldersFailed);
        }
        like.source = &run.sourceSession;
        like.storeName = run.sourceSession.storeName;
        run.parts->takeFromSource(std::move(like));
    } else {
        keepSourceStoreSettings(run, pstPath);
    }
    walkSource(run);
}

namespace {

void keepSourceStoreSettings(RunContext& run, const std::string& pstPath)
{
    // A password-protected source gives a protected copy.
    try {
        run.destinationSession.KeepStorePassword(run.sourceSession.StorePassword());
    } catch (const std::exception& e) {
        run.fail({.what = Failure::kReadStorePassword, .why = mailstore::ErrorText(e), .file = pstPath}, &SourceSummary::foldersFailed);
    }
    // The copy keeps the source's encoding and named-property ids.
    try {
        run.destinationSession.FollowSource(run.sourceSession);
    } catch (const std::exception& e) {
        run.fail({.what = Failure::kReadNamedProperties, .why = mailstore::ErrorText(e), .file = pstPath},
                 &SourceSummary::foldersFailed);
    }
    // The copy shows in the folder pane under the name of the mailbox it copies.
    run.destinationSession.KeepStoreName(run.sourceSession.storeName);
}

void walkSource(RunContext& run)
{
    run.foldersDone = 0;
    run.totalFolders = 0;
    run.foldersSeen.clear();
    if (run.sourceSession.folderCount == 0) run.sourceSession.CountTree();
    run.totalFolders = run.sourceSession.folderCount;
    mailstore::StoreSession::FillDefaultFolderNames(run.sourceSession.folderContext);
    auto root = run.sourceSession.RootFolder();
    // Counted before the walk, for the progress shown and for telling after
    // how many of them a stop came.
    const uint64_t items = CountItemsToWalk(run, root);
    run.updateSource([&](SourceSummary& s) { s.itemsInSource = items; });
    run.progress.setSourceItems(items);
    run.reportProgress(true);
    ProcessRootItems(run, root);
    WalkTopLevelFolders(run, root);
}

} // namespace

} // namespace engine
