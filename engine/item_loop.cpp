#include "engine/item_loop.h"

#include <deque>
#include <exception>
#include <optional>
#include <stdexcept>

#include "attachments/copy_step.h"
#include "engine/status_texts.h"
#include "mailstore/error_text.h"

namespace engine {
namespace {

std::string subjectOf(mailstore::MailItem& item)
{
    try {
        return item.Subject();
    } catch (const std::exception&) {
        return {};
    }
}

std::string DescribeUnreadable(const mailstore::UnreadableAttachment& missing)
{
    if (missing.wholeTable)
        return "its attachments could not be read and are missing from the copy (a note says so): " + missing.reason;
    std::string text = "Attachment \"" + (missing.name.empty() ? std::string("(no name)") : missing.name) + "\"";
    if (missing.size) text += " (" + std::to_string(missing.size) + " bytes)";
    return text + " could not be read and was replaced by a note in the copy: " + missing.reason;
}

// One item of the folder between the two phases of its copy: read, and
// prepared unless it could not be read or is a duplicate.
struct PendingItem {
    int32_t index = 0;
    std::unique_ptr<mailstore::MailItem> item;
    std::optional<std::string> readProblem, readError;  // the item could not be read
    bool duplicate = false;
    std::string messageId;  // normalised; "" when it has none or duplicates are kept
    // An earlier item with its id was still being copied: this one is a
    // duplicate if that copy was made, and is prepared at its turn otherwise.
    bool waitsForEarlier = false;
    std::optional<attachments::PreparedCopy> copy;
    std::optional<std::string> copyProblem;  // the copy could not even be prepared
    // What preparing it threw, thrown again at its turn.
    std::exception_ptr thrown;
};

void prepareCopyOf(RunContext& run, PendingItem& pending)
{
    auto& context = run.destinationSession.folderContext;
    mailstore::StoreSession::SetBackupTarget(context, nullptr, run.attachmentOptions);
    context.makeBackupFolder = run.backupFolder;
    try {
        pending.copy = attachments::PrepareCopy(context, *pending.item, run.archiveWorker, run.backupWriter);
    } catch (const std::exception& e) {
        pending.copyProblem = mailstore::SourceProblemText(e);
    }
}

// The first phase of item `index`: read, filtered, and its copy prepared.
// Nothing is told yet: a stop may still drop it.
PendingItem prepareItem(RunContext& run, mailstore::MailFolder& folder, int32_t index)
{
    PendingItem pending;
    pending.index = index;
    try {
        pending.item = folder.Item(index);
    } catch (const std::exception& e) {
        pending.readProblem = mailstore::SourceProblemText(e);
        pending.readError = mailstore::ErrorText(e);
        return pending;
    }
    if (!pending.item) {
        pending.duplicate = true;
        return pending;
    }
    pending.messageId = run.duplicateFilter.MessageIdOf(*pending.item);
    switch (run.duplicateFilter.meet(pending.messageId)) {
    case DuplicateFilter::Verdict::Duplicate:
        pending.duplicate = true;
        return pending;
    case DuplicateFilter::Verdict::Later:
        pending.waitsForEarlier = true;
        return pending;
    case DuplicateFilter::Verdict::Copy:
        break;
    }
    prepareCopyOf(run, pending);
    return pending;
}

// prepareItem for an item whose turn comes later: what it throws waits for then.
PendingItem prepareAhead(RunContext& run, mailstore::MailFolder& folder, int32_t index)
{
    try {
        return prepareItem(run, folder, index);
    } catch (...) {
        PendingItem pending;
        pending.index = index;
        pending.thrown = std::current_exception();
        return pending;
    }
}

// The second phase: the copy is written, and everything that went wrong is
// logged in red and counted.
void finishItem(RunContext& run, PendingItem& pending, const std::string& shownPath)
{
    const int32_t index = pending.index;
    if (pending.thrown) std::rethrow_exception(pending.thrown);
    if (pending.readProblem) {
        run.fail({.folderPath = shownPath, .itemIndex = index, .what = Failure::kReadItem, .why = *pending.readError,
                  .told = *pending.readProblem},
                 &SourceSummary::itemsFailed);
        return;
    }
    if (pending.waitsForEarlier) {
        if (run.duplicateFilter.copiedAlready(pending.messageId)) {
            run.duplicateFilter.done(pending.messageId, false);
            pending.duplicate = true;
        } else {
            prepareCopyOf(run, pending);
        }
    }
    if (pending.duplicate) {
        run.updateSource([](SourceSummary& s) { ++s.duplicatesSkipped; });
        return;
    }
    attachments::CopyResult result;
    try {
        if (pending.copyProblem) throw std::runtime_error(*pending.copyProblem);
        result = attachments::FinishCopy(*pending.copy);
    } catch (const std::exception& e) {
        result.copied = false;
        result.itemError = pending.copyProblem ? *pending.copyProblem : mailstore::SourceProblemText(e);
    }
    run.duplicateFilter.done(pending.messageId, result.copied);
    auto& item = pending.item;
    const std::string subject = subjectOf(*item);
    if (result.copied) {
        for (const auto& missing : item->UnreadableAttachments())
            run.fail({.folderPath = shownPath, .itemSubject = subject, .itemIndex = index,
                      .attachmentName = missing.name, .what = Failure::kReadAttachment, .why = missing.reason,
                      .told = DescribeUnreadable(missing)},
                     &SourceSummary::attachmentsFailed);
    }
    for (Failure failure : result.attachmentFailures) {
        failure.folderPath = shownPath;
        failure.itemSubject = subject;
        failure.itemIndex = index;
        run.fail(std::move(failure), &SourceSummary::attachmentsFailed);
    }
    if (!result.copied)
        run.fail({.folderPath = shownPath, .itemSubject = subject, .itemIndex = index, .what = Failure::kCopyItem,
                  .why = result.itemError},
                 &SourceSummary::itemsFailed);
    run.updateSource([&](SourceSummary& s) {
        if (result.copied) ++s.itemsCopied;
        s.attachmentsRemoved += result.attachmentsRemoved;
        s.attachmentsArchived += result.attachmentsArchived;
        s.attachmentsBackedUp += result.attachmentsBackedUp;
        // The item's backups are all written by now.
        const uint64_t linked = run.backupWriter.bytesLinked();
        s.backupBytesLinked += linked - run.backupBytesLinkedCounted;
        run.backupBytesLinkedCounted = linked;
        // Each stays in the copy as it is.
        s.attachmentsKept += result.attachmentFailures.size();
        s.attachmentsMatched += result.attachmentsMatched;
    });
}

uint64_t savedBytesOf(const PendingItem& pending) { return pending.copy ? pending.copy->savedBytes() : 0; }

// In archive mode, and in remove mode when backups are written on their own
// thread, the items after item i are prepared before item i is finished, so
// that their archives are built, or their backups written, while item i
// waits for its own and is written. What is told comes out as if the items went one at a time:
// an item tells nothing before the ones before it are finished, and when a
// stop is asked for while item i is handled, every item prepared after it is
// dropped with every file it made.
void runItems(RunContext& run, mailstore::MailFolder& folder, const std::string& shownPath)
{
    int32_t count = 0;
    try {
        count = folder.ItemCount();
    } catch (const std::exception& e) {
        run.fail({.folderPath = shownPath, .what = Failure::kReadItems, .why = mailstore::ErrorText(e),
                  .told = mailstore::SourceProblemText(e)},
                 &SourceSummary::foldersFailed);
    }
    run.observer.setLabel(StatusLabel::ItemCounter, text::FormatItemProgress(0, count));
    // Items i + 1, i + 2, ... in order; dropped (files and all) when the
    // loop ends before finishing them.
    std::deque<PendingItem> ahead;
    uint64_t savedAhead = 0;
    const auto& limits = run.options.forTests;
    int32_t i = 1;
    for (; i <= count && !run.stopRequested() && !run.newFileLost; ++i) {
        PendingItem current;
        if (ahead.empty()) {
            current = prepareItem(run, folder, i);
        } else {
            current = std::move(ahead.front());
            ahead.pop_front();
            savedAhead -= savedBytesOf(current);
        }
        const uint64_t savedCurrent = savedBytesOf(current);
        int32_t nextIndex = i + static_cast<int32_t>(ahead.size()) + 1;
        // Within kArchiveItemsAhead and kArchiveSavedBytesAhead, the current item's bytes included.
        while (run.overlapItems && nextIndex <= count && ahead.size() < limits.itemsAhead &&
               savedCurrent + savedAhead < limits.savedBytesAhead && !run.stopRequested()) {
            savedAhead += savedBytesOf(ahead.emplace_back(prepareAhead(run, folder, nextIndex++)));
        }
        finishItem(run, current, shownPath);
        run.observer.setLabel(StatusLabel::ItemCounter, text::FormatItemProgress(i, count));
        run.progress.itemDone();
        run.reportProgress();
        run.checkNewFileLost();
    }
    ahead.clear();
    if (i <= count && !run.newFileLost) run.cutShort = true;
}

} // namespace

void ProcessFolderItems(RunContext& run, const std::shared_ptr<mailstore::MailFolder>& folder,
                        std::shared_ptr<mailstore::MailFolder> destination,
                        attachments::BackupLevel& backup, const std::string& shownPath)
{
    run.duplicateFilter.clear();
    if (!folder) return;
    run.observer.setLabel(StatusLabel::FolderPath, shownPath);
    mailstore::StoreSession::SetCurrentFolder(run.destinationSession.folderContext, std::move(destination));
    run.backupFolder = [&backup] { return backup.folder(); };
    runItems(run, *folder, shownPath);
    // The level ends with the walk's step; nothing may reach it afterwards.
    run.backupFolder = nullptr;
    run.destinationSession.folderContext.makeBackupFolder = nullptr;
}

void ProcessRootItems(RunContext& run, const std::shared_ptr<mailstore::MailFolder>& root)
{
    run.duplicateFilter.clear();
    if (!root) return;
    int32_t count = 0;
    try {
        count = root->ItemCount();
    } catch (const std::exception& e) {
        // A contents table that cannot be read is not an empty one.
        run.fail({.what = Failure::kReadItems, .why = mailstore::ErrorText(e)}, &SourceSummary::foldersFailed);
        return;
    }
    if (count == 0) return;
    run.observer.setLabel(StatusLabel::FolderPath, "");
    mailstore::StoreSession::SetCurrentFolder(run.destinationSession.folderContext,
                                              run.parts ? run.parts->root() : run.destinationSession.RootFolder());
    run.backupFolder = [root = run.backupRoot] { return root; };
    runItems(run, *root, "");
}

} // namespace engine
