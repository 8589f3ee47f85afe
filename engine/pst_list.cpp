// The loop over the run's PST files: for each, a new PST in the target folder,
// then the walk over the source.
#include <exception>
#include <filesystem>

#include "attachments/folder_paths.h"
#include "attachments/unique_file_path.h"
#include "engine/destination_plan.h"
#include "engine/folder_walk.h"
#include "engine/item_loop.h"
#include "engine/run_context.h"
#include "engine/status_texts.h"

namespace engine {
namespace {

uint64_t fileSize(const std::string& path)
{
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<uint64_t>(size);
}

} // namespace

RunContext::RunContext(RunObserver& obs, const std::atomic<bool>& stopRequested, std::vector<std::string> paths,
                       ProcessingOptions opts, std::mutex& summaryMutex, RunSummary& summary)
    : observer(obs),
      pstPaths(std::move(paths)),
      options(std::move(opts)),
      attachmentOptions{options.archivePassword, options.replaceByArchive, options.backupAttachments,
                        options.leaveTextNote},
      duplicateFilter(options.excludeDuplicates != 0),
      stopRequested_(stopRequested),
      summaryMutex_(summaryMutex),
      summary_(summary)
{
}

void RunContext::addSource(SourceSummary source)
{
    std::lock_guard<std::mutex> lock(summaryMutex_);
    summary_.sources.push_back(std::move(source));
}

void RunContext::noteFailure(Failure failure)
{
    updateSource([&](SourceSummary& s) { s.failures.push_back(std::move(failure)); });
}

void RunContext::updateSource(const std::function<void(SourceSummary&)>& change)
{
    std::lock_guard<std::mutex> lock(summaryMutex_);
    if (!summary_.sources.empty()) change(summary_.sources.back());
}

void ProcessPstList(RunContext& run)
{
    run.observer.setProgress(ProgressBar::Files, 0);
    const size_t n = run.pstPaths.size();
    size_t done = 0;
    for (const auto& path : run.pstPaths) {
        if (run.stopRequested()) break;
        SourceSummary entry;
        entry.sourcePath = path;
        entry.sizeBefore = fileSize(path);
        run.addSource(std::move(entry));
        run.observer.setLabel(StatusLabel::CurrentPst, path);
        run.logLine(std::string(text::kStartProcess) + path, LogColour::PstStart);
        if (PrepareDestination(run, path)) ProcessSourceStore(run, path);
        // The new file is complete once its store is closed.
        std::string error;
        if (!run.destinationSession.Close(error)) {
            run.logFailure("The new PST file " + run.destinationPstPath + " could not be written: " + error);
            run.noteFailure({.what = Failure::kWriteNewFile, .why = error});
        }
        run.sourceSession.Close();
        run.updateSource([&](SourceSummary& s) {
            s.destinationPath = run.destinationPstPath;
            s.sizeAfter = fileSize(run.destinationPstPath);
            if (!error.empty()) s.opened = false;
        });
        ++run.sourceIndex;
        done += 100;
        run.observer.setProgress(ProgressBar::Files, static_cast<int>(done / n));
    }
}

bool PrepareDestination(RunContext& run, const std::string& pstPath)
{
    std::string fileName = SourceFileName(pstPath);
    const PlannedDestination* planned = run.sourceIndex < run.plan.size() ? &run.plan[run.sourceIndex] : nullptr;
    run.destinationPstPath =
        planned ? planned->newFilePath : attachments::UniqueFilePath(run.options.targetFolder, fileName);
    run.destinationSession.Close();
    std::string error;
    const bool opened = run.destinationSession.OpenStore(run.destinationPstPath, error);
    run.pstBaseName = planned ? planned->backupBaseName : BaseNameOf(SourceFileName(pstPath));
    run.backupFolder = attachments::EnsureFolderPath(run.options.targetFolder + "/" + run.pstBaseName);
    run.updateSource([&](SourceSummary& s) { s.backupFolder = run.backupFolder; });
    if (!opened) {
        // Nothing of this source could go anywhere: say so once and go on with the next.
        run.logFailure("The new PST file " + run.destinationPstPath + " could not be created: " +
                       (error.empty() ? std::string("unknown reason") : error));
        run.noteFailure({.what = Failure::kCreateNewFile, .why = error.empty() ? std::string("unknown reason") : error});
        run.updateSource([](SourceSummary& s) { s.opened = false; });
    }
    return opened;
}

void ProcessSourceStore(RunContext& run, const std::string& pstPath)
{
    run.observer.setProgress(ProgressBar::Folders, 0);
    run.sourceSession.Close();
    std::string error;
    if (!run.sourceSession.OpenStore(pstPath, error)) {
        if (error.empty()) error = text::kCannotOpenPst;
        run.logFailure(error);
        run.noteFailure({.what = Failure::kOpenSource, .why = error});
        return;
    }
    run.updateSource([](SourceSummary& s) { s.opened = true; });
    run.foldersDone = 0;
    run.totalFolders = 0;
    run.foldersSeen.clear();
    if (run.sourceSession.folderCount == 0) run.sourceSession.CountTree();
    run.totalFolders = run.sourceSession.folderCount;
    mailstore::StoreSession::FillDefaultFolderNames(run.sourceSession.folderContext);
    auto root = run.sourceSession.RootFolder();
    ProcessRootItems(run, root);
    WalkTopLevelFolders(run, root);
}

} // namespace engine
