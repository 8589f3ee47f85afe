/*
 * Makes a new PST from each smaller one, several at a time if asked. RunRestore settles all output
 * names first; then workers draw indexes from a shared counter and give each file to
 * RestoreJob::restore, which copies the store and passes every item through RestoredItem on the
 * way. The workers share one stop flag and one locked wrapper around the observer, while each
 * RestoredFile is filled by a single worker. Once all workers have ended, the summary is complete
 * and the text functions can turn it into lines.
 */
#include "engine/restore_run.h"

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "engine/exit_status.h"
#include "engine/restored_item.h"
#include "engine/run_progress.h"
#include "engine/summary_text.h"
#include "mailstore/error_text.h"
#include "pst/io/error.h"
#include "pst/io/quiet_thread.h"
#include "pst/messaging/pst_reader.h"
#include "pst/messaging/store_copier.h"

namespace engine {
namespace {

// Thrown from inside the copy when a stop is asked for: as a failed write,
// it ends the copy and removes what was written of the new file.
class RestoreStopped : public pst::IoError {
public:
    RestoreStopped() : pst::IoError("the restore was stopped") {}
};

// Uses lstat, so a link that leads nowhere still counts as holding its name.
bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A size that cannot be read becomes 0 instead of an error: it serves progress and reporting only
// and must not end a restore.
uint64_t SizeOf(const std::string& path)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<uint64_t>(size);
}

// NAME.pst in folder, else NAME1.pst, NAME2.pst, ...: the first name that
// nothing holds and no other file of this restore is to get.
std::string FreeName(const std::string& folder, const std::string& fileName, const std::set<std::string>& taken)
{
    const std::filesystem::path name(fileName);
    std::string stem = name.stem().string();
    std::string extension = name.extension().string();
    if (extension.empty()) extension = ".pst";
    if (stem.empty()) stem = fileName;
    // The first try has no number. If two inputs from different folders are both called mail.pst
    // and the target is empty, the first gets mail.pst and the second mail1.pst. The taken set is
    // needed for this because the first file is not on disk yet.
    for (unsigned n = 0;; ++n) {
        const std::string path = folder + "/" + stem + (n ? std::to_string(n) : "") + extension;
        if (!Exists(path) && !taken.count(path)) return path;
    }
}

// Folder paths by item, for the folder label and the failures, and the
// number of regular items, from one walk over the folders.
struct StoreMap {
    std::vector<std::string> folders;
    // Item nid to an index in folders, so that each path is stored once however many items its
    // folder has.
    std::unordered_map<uint32_t, uint32_t> folderOfItem;
    uint64_t items = 0;
};

// Uses its own stack instead of recursion, so deep nesting does not use up the call stack. Each
// entry carries the path built so far; the top folder's is empty, which keeps a leading "\" off
// the names below it.
StoreMap MapStore(pst::PstReader& reader)
{
    StoreMap map;
    std::vector<std::pair<uint32_t, std::string>> stack{{reader.ipmSubtreeNid(), ""}};
    std::set<uint32_t> seen;
    while (!stack.empty()) {
        auto [nid, path] = stack.back();
        stack.pop_back();
        // A folder reached a second time is skipped, so a damaged store whose folders form a loop
        // cannot keep the walk going for ever.
        if (!seen.insert(nid).second) continue;
        try {
            pst::Folder folder = reader.folder(nid);
            const auto index = static_cast<uint32_t>(map.folders.size());
            // Added before the items are read: index was the old size and now points at this path,
            // and it stays right even if reading the items throws.
            map.folders.push_back(path);
            for (uint32_t item : folder.messageNids()) {
                // emplace keeps the first entry, so an item listed in two folders keeps the path
                // found first, though it is counted both times.
                map.folderOfItem.emplace(item, index);
                ++map.items;
            }
            for (uint32_t child : folder.subfolderNids()) {
                std::string name;
                try {
                    // A name that cannot be read stays empty, and the child is still put on the
                    // stack: its own items may be readable. Below "Inbox", a child "Old" gets
                    // "Inbox\Old" and a nameless one "Inbox\".
                    name = reader.folder(child).name();
                } catch (const std::exception&) {
                }
                stack.emplace_back(child, path.empty() ? name : path + "\\" + name);
            }
        } catch (const std::exception&) {
            // The copy tells a folder it cannot read.
        }
    }
    return map;
}

// Hands observer calls over one at a time; with several files at once, each
// file's log lines are held and given as one block when it is done.
class SharedObserver {
public:
    SharedObserver(RunObserver& observer, bool blocks) : observer_(observer), blocks_(blocks) {}

    // When blocks_ is set the line goes only into the caller's own vector, which no other thread
    // touches, so no lock is taken.
    void line(std::vector<std::pair<std::string, Rgb>>& held, const std::string& text, Rgb colour)
    {
        if (blocks_) {
            held.emplace_back(text, colour);
            return;
        }
        std::lock_guard lock(mutex_);
        observer_.logLine(text, colour);
    }
    // The lock is held over the whole loop, so the blocks of two files cannot mix. With a single
    // job held is empty and nothing is sent.
    void flush(std::vector<std::pair<std::string, Rgb>>& held)
    {
        std::lock_guard lock(mutex_);
        for (const auto& [text, colour] : held) observer_.logLine(text, colour);
        held.clear();
    }
    void label(StatusLabel label, const std::string& text)
    {
        std::lock_guard lock(mutex_);
        observer_.setLabel(label, text);
    }
    void bar(ProgressBar bar, int position)
    {
        std::lock_guard lock(mutex_);
        observer_.setProgress(bar, position);
    }
    void progress(const RunProgress& p)
    {
        std::lock_guard lock(mutex_);
        observer_.runProgress(p);
    }
    void finished(bool stopped)
    {
        std::lock_guard lock(mutex_);
        observer_.runFinished(stopped);
    }

private:
    RunObserver& observer_;
    const bool blocks_;
    // One lock for all kinds of observer call, so a label and a log line cannot overlap either.
    std::mutex mutex_;
};

// Shared by all workers. It holds references only, so what they refer to must outlive the threads,
// and its one changing member is the atomic flag; what belongs to one file is kept in locals of
// restore.
struct RestoreJob {
    const RestoreOptions& options;
    SharedObserver& observer;
    const std::function<bool()>& stopRequested;
    std::atomic<bool>& stopped;

    // The answer sticks: once one worker gets true, the flag stops the others too, and
    // stopRequested is not needed again. With several jobs it is called from several threads
    // without a lock, so it must allow that. An empty function means no stop can be asked for.
    bool stopAsked()
    {
        if (!stopped && stopRequested && stopRequested()) stopped = true;
        return stopped;
    }

    // Fills file in place and turns a standard exception into a failure of this file, so that one
    // unreadable PST does not keep the next from being restored.
    void restore(RestoredFile& file)
    {
        std::vector<std::pair<std::string, Rgb>> held;
        auto log = [&](const std::string& text, Rgb colour) { observer.line(held, text, colour); };
        auto fail = [&](RestoreFailure failure) {
            // Logged first, because the next line moves the strings out of failure.
            log(failure.line, LogColour::Failure);
            file.failures.push_back(std::move(failure));
        };
        file.started = true;
        file.sizeBefore = SizeOf(file.smallerPath);
        log("Start Restore : " + file.smallerPath, LogColour::PstStart);
        observer.label(StatusLabel::CurrentPst, file.smallerPath);
        try {
            auto reader = pst::PstReader::open(file.smallerPath);
            // Walked before the copy starts: rewriteItem is handed an item without its folder, and
            // the progress needs the total from the beginning.
            const StoreMap map = MapStore(*reader);
            file.itemsTotal = map.items;
            ProgressMeter meter;
            meter.startRun(file.sizeBefore);
            meter.startSource(file.sizeBefore);
            meter.setSourceItems(map.items);

            RestoreSettings settings;
            settings.storeFolder = std::filesystem::path(file.smallerPath).parent_path().string();
            settings.storeName = std::filesystem::path(file.smallerPath).stem().string();
            settings.backups = options.backups;
            settings.archivePassword = options.archivePassword;
            settings.filter = options.filter;
            RestoreCounts counts;
            std::string lastFolder;

            pst::StoreCopyOptions copy;
            // A problem the copy tells of is recorded without a folder, item or attachment. If the
            // new file is still finished, its outcome becomes "restored with problems".
            copy.onProblem = [&](const std::string& what, const std::string& why) {
                fail({{}, {}, {}, what + ": " + why, file.smallerPath + ": " + what + " could not be restored: " + why});
            };
            copy.onHiddenFile = options.onHiddenFile;
            copy.rewriteItem = [&](pst::Message& item) -> std::unique_ptr<pst::MessageSource> {
                // Throwing is the way out of copyWholeStore from inside a callback. The question
                // comes before each item, so a stop waits for the item in hand at most.
                if (stopAsked()) throw RestoreStopped();
                const auto at = map.folderOfItem.find(item.nid());
                const std::string folder = at == map.folderOfItem.end() ? std::string() : map.folders[at->second];
                // Sent only when the folder changes, not for each item. lastFolder starts empty,
                // so items of the top folder cause no label until another folder has been shown.
                if (folder != lastFolder) observer.label(StatusLabel::FolderPath, folder);
                lastFolder = folder;
                auto restored = RestoredItem(item, settings, counts, [&](const std::string& name, const std::string& why) {
                    const std::string subject = item.subject();
                    fail({folder, subject, name, why,
                          file.smallerPath + ": " + (folder.empty() ? "" : folder + ": ") + "\"" + subject +
                              "\": Attachment \"" + name + "\" was not restored: " + why});
                });
                ++file.items;
                meter.itemDone();
                if (meter.due()) {
                    observer.progress(meter.progress());
                    // 50 of 200 items gives 25. The test avoids a division by zero when the copy
                    // hands over an item although MapStore counted none.
                    if (map.items) observer.bar(ProgressBar::Folders, static_cast<int>(file.items * 100 / map.items));
                }
                return restored;
            };
            pst::copyWholeStore(*reader, file.restoredPath, copy);
            // Reached only when the copy has returned normally. After a throw, written stays false
            // and the attachment counts stay 0, which the report and the summary lines rely on.
            file.written = true;
            file.sizeAfter = SizeOf(file.restoredPath);
            file.restored = counts.restored;
            file.notRestored = counts.notRestored;
            file.leftByFilter = counts.leftByFilter;
            file.byNotes = counts.byNotes;
            // No record and no note, but a backup tree: a plain remove run
            // of a version that kept no record took them out.
            const std::string tree = options.backups.empty()
                                         ? settings.storeFolder + "/" + std::filesystem::path(file.smallerPath).stem().string()
                                         : options.backups;
            std::error_code ec;
            // All conditions must hold: no record seen, no attachment counted in any way, and a
            // backup folder present. For /a/mail.pst without a given tree that folder is /a/mail.
            // A missing folder only gives false here, since the error code form does not throw.
            file.unrestorable = !counts.recorded && counts.restored + counts.notRestored + counts.leftByFilter == 0 &&
                                std::filesystem::is_directory(tree, ec);
            // Also entered as a failure, so hadFailures and the exit status reflect it although
            // the new file was written.
            if (file.unrestorable)
                fail({{}, {}, {}, kNoWayBack, file.smallerPath + ": " + std::string(kNoWayBack)});
        } catch (const RestoreStopped&) {
            // A stop is not a failure: it sets the flag and adds no red line.
            file.stopped = true;
        } catch (const std::exception& e) {
            const std::string why = mailstore::ErrorText(e);
            fail({{}, {}, {}, why, file.smallerPath + ": not restored: " + why});
        }
        // Placed after the handlers, so the held lines come out whether the file was restored,
        // stopped or failed.
        observer.flush(held);
    }

    static constexpr const char* kNoWayBack =
        "its attachments cannot be restored: they were removed by a version that kept no record of them and "
        "left no notes";
};

} // namespace

bool RestoreSummary::hadFailures() const
{
    for (const RestoredFile& f : files)
        if (!f.failures.empty()) return true;
    return false;
}

// A stop outranks failures: a run with both gives kExitStopped.
int RestoreSummary::exitStatus() const
{
    if (stopped) return kExitStopped;
    return hadFailures() ? kExitFailures : kExitCompleted;
}

RestoreSummary RunRestore(const std::vector<std::string>& smallerFiles, const RestoreOptions& options,
                          RunObserver& observer, const std::function<bool()>& stopRequested)
{
    RestoreSummary summary;
    std::set<std::string> taken;
    for (const std::string& path : smallerFiles) {
        RestoredFile file;
        std::error_code ec;
        const auto absolute = std::filesystem::absolute(path, ec);
        // weakly_canonical follows links, so for a linked PST the backup tree is looked for beside
        // the real file, and the new name comes from the real file too.
        file.smallerPath = ec ? path : std::filesystem::weakly_canonical(absolute, ec).string();
        if (ec) file.smallerPath = absolute.string();
        // Names settled before any file starts, by their order in the list.
        file.restoredPath =
            FreeName(options.targetFolder, std::filesystem::path(file.smallerPath).filename().string(), taken);
        taken.insert(file.restoredPath);
        summary.files.push_back(std::move(file));
    }
    // Keeps the number between 1 and the number of files: 8 jobs for 3 files become 3, while 0
    // jobs or an empty list become 1.
    const unsigned jobs = std::max(1u, std::min<unsigned>(options.jobs, static_cast<unsigned>(smallerFiles.size())));
    SharedObserver shared(observer, jobs > 1);
    std::atomic<bool> stopped{false};
    RestoreJob job{options, shared, stopRequested, stopped};
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    auto work = [&] {
        // The atomic increment gives each index to one worker only, so no two of them write to the
        // same RestoredFile. The vector must not grow from here on.
        for (size_t i; (i = next++) < summary.files.size();) {
            // Files not yet drawn keep started false, which is shown as "not started".
            if (job.stopAsked()) break;
            job.restore(summary.files[i]);
            shared.bar(ProgressBar::Files, static_cast<int>(++done * 100 / summary.files.size()));
        }
    };
    if (jobs == 1) {
        work();
    } else {
        // The threads join when this vector goes out of scope at the end of the block; the lines
        // below depend on that to read finished results.
        std::vector<std::jthread> threads;
        for (unsigned i = 0; i < jobs; ++i) threads.push_back(pst::QuietThread<std::jthread>(work));
    }
    summary.stopped = stopped;
    shared.finished(summary.stopped);
    return summary;
}

namespace text {

// Each early return leaves out counts that would mean nothing. The stop is tested before written,
// since a stopped file has no new file either.
std::vector<std::string> RestoreSummaryLines(const RestoredFile& file)
{
    std::vector<std::string> lines{"Restore of " + file.smallerPath};
    if (!file.started) {
        lines.push_back("Not started: a stop came before its turn.");
        return lines;
    }
    if (file.stopped) {
        lines.push_back("Stopped: nothing of it was kept.");
        return lines;
    }
    if (!file.written) {
        lines.push_back("No new file was made.");
        return lines;
    }
    lines.push_back("New file: " + file.restoredPath);
    std::string counts = "Items: " + std::to_string(file.items) + ", attachments restored: " + std::to_string(file.restored);
    // The notes and filter parts appear only when they are not 0, while "not restored" is shown
    // even as 0: "Items: 12, attachments restored: 5 (2 by their text notes), not restored: 0".
    if (file.byNotes) counts += " (" + std::to_string(file.byNotes) + " by their text notes)";
    counts += ", not restored: " + std::to_string(file.notRestored);
    if (file.leftByFilter) counts += ", left by the filter: " + std::to_string(file.leftByFilter);
    lines.push_back(counts);
    lines.push_back("Size: " + FormatSize(file.sizeBefore) + " → " + FormatSize(file.sizeAfter));
    if (file.unrestorable) lines.push_back("Its removed attachments cannot be restored: the run that made it kept no record of them and left no notes.");
    else if (file.restored == 0 && file.notRestored == 0 && file.leftByFilter == 0)
        lines.push_back("No attachment of it was taken out by a run: copied as it is.");
    return lines;
}

std::string RestoreFinalMessage(const RestoreSummary& summary)
{
    if (summary.stopped) return "Restore stopped by user: the files not finished were removed.";
    size_t problems = 0;
    // Counts failures, not files: one file with 1 failure and another with 2 make 3 problems.
    for (const RestoredFile& f : summary.files) problems += f.failures.size();
    if (problems == 0) return "Restore completed successfully.";
    if (problems == 1) return "Restore completed with 1 problem. The red line in the log names it.";
    return "Restore completed with " + std::to_string(problems) + " problems. The red lines in the log name them.";
}

} // namespace text
} // namespace engine
