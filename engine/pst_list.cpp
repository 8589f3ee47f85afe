// The loop over the run's PST files: for each, a new PST in the target folder,
// then the walk over the source.
#include <exception>
#include <filesystem>

#include "attachments/folder_paths.h"
#include "attachments/unique_file_path.h"
#include "engine/filter_values.h"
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

std::string trimChars(const std::string& s, const char* chars)
{
    size_t b = s.find_first_not_of(chars);
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(chars);
    return s.substr(b, e - b + 1);
}

// The source's file name: the text after the last "/" (when that is not the
// first character), without separators and then blanks at either end.
std::string sourceFileName(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return path;
    return trimChars(trimChars(path.substr(slash + 1), "/"), " ");
}

std::string baseNameOf(const std::string& fileName)
{
    size_t dot = fileName.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return fileName;
    return fileName.substr(0, dot);
}

// A filtered run says how many attachments the filter selected in the source,
// so that a filter which selected nothing is plain to see.
void logFilterMatches(RunContext& run)
{
    uint64_t matched = 0;
    run.updateSource([&](SourceSummary& s) { matched = s.attachmentsMatched; });
    run.logLine(FilterMatchesLine(matched), LogColour::Folder);
}

} // namespace

RunContext::RunContext(RunObserver& obs, const std::atomic<bool>& stopRequested, std::vector<std::string> paths,
                       ProcessingOptions opts, std::mutex& summaryMutex, RunSummary& summary)
    : observer(obs),
      pstPaths(std::move(paths)),
      options(std::move(opts)),
      attachmentOptions{options.archivePassword, options.replaceByArchive, options.backupAttachments,
                        options.leaveTextNote, options.attachmentFilter},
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
        if (run.options.attachmentFilter.active()) logFilterMatches(run);
        // The new file is complete once its store is closed.
        std::string error;
        if (!run.destinationSession.Close(error))
            run.logFailure("The new PST file " + run.destinationPstPath + " could not be written: " + error);
        run.sourceSession.Close();
        run.updateSource([&](SourceSummary& s) {
            s.destinationPath = run.destinationPstPath;
            s.sizeAfter = fileSize(run.destinationPstPath);
            if (!error.empty()) s.opened = false;
        });
        done += 100;
        run.observer.setProgress(ProgressBar::Files, static_cast<int>(done / n));
    }
}

bool PrepareDestination(RunContext& run, const std::string& pstPath)
{
    std::string fileName = sourceFileName(pstPath);
    run.destinationPstPath = attachments::UniqueFilePath(run.options.targetFolder, fileName);
    run.destinationSession.Close();
    std::string error;
    const bool opened = run.destinationSession.OpenStore(run.destinationPstPath, error);
    run.pstBaseName = baseNameOf(sourceFileName(pstPath));
    run.backupFolder = attachments::EnsureFolderPath(run.options.targetFolder + "/" + run.pstBaseName);
    if (!opened) {
        // Nothing of this source could go anywhere: say so once and go on with the next.
        run.logFailure("The new PST file " + run.destinationPstPath + " could not be created: " +
                       (error.empty() ? std::string("unknown reason") : error));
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
