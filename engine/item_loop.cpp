#include "engine/item_loop.h"

#include <exception>

#include "attachments/copy_step.h"
#include "attachments/folder_paths.h"
#include "engine/status_texts.h"
#include "mailstore/error_text.h"
#include "mailstore/folder_tag_path.h"

namespace engine {
namespace {

std::string describeFolder(const std::string& shownPath)
{
    return shownPath.empty() ? std::string("the top of the store") : "folder " + shownPath;
}

std::string subjectOf(mailstore::MailItem& item)
{
    try {
        return item.Subject();
    } catch (const std::exception&) {
        return {};
    }
}

// Copies item `index` of the folder; everything that goes wrong is logged in
// red and counted.
void copyOneItem(RunContext& run, mailstore::MailFolder& folder, int32_t index, const std::string& shownPath)
{
    std::unique_ptr<mailstore::MailItem> item;
    try {
        item = folder.Item(index);
    } catch (const std::exception& e) {
        run.logFailure("Item " + std::to_string(index) + " in " + describeFolder(shownPath) +
                       " could not be read: " + mailstore::ErrorText(e));
        run.updateSource([](SourceSummary& s) { ++s.itemsFailed; });
        return;
    }
    if (!run.duplicateFilter.PassesDuplicateFilter(item.get())) {
        run.updateSource([](SourceSummary& s) { ++s.duplicatesSkipped; });
        return;
    }
    auto& context = run.destinationSession.folderContext;
    mailstore::StoreSession::SetBackupTarget(context, run.backupFolder, run.attachmentOptions);
    attachments::CopyResult result;
    try {
        result = attachments::CopyMessage(context, *item);
    } catch (const std::exception& e) {
        result.copied = false;
        result.itemError = mailstore::ErrorText(e);
    }
    const std::string itemText = "Item \"" + subjectOf(*item) + "\" in " + describeFolder(shownPath);
    for (const auto& error : result.attachmentErrors) run.logFailure(itemText + ": " + error);
    if (!result.copied) run.logFailure(itemText + " was not copied: " + result.itemError);
    run.updateSource([&](SourceSummary& s) {
        if (result.copied) ++s.itemsCopied;
        else ++s.itemsFailed;
        s.attachmentsRemoved += result.attachmentsRemoved;
        s.attachmentsArchived += result.attachmentsArchived;
        s.attachmentsBackedUp += result.attachmentsBackedUp;
        s.attachmentsFailed += result.attachmentErrors.size();
        s.attachmentsMatched += result.attachmentsMatched;
    });
}

void runItems(RunContext& run, mailstore::MailFolder& folder, const std::string& shownPath)
{
    int32_t count = 0;
    try {
        count = folder.ItemCount();
    } catch (const std::exception& e) {
        run.logFailure("The items of " + describeFolder(shownPath) + " could not be read: " + mailstore::ErrorText(e));
        run.updateSource([](SourceSummary& s) { ++s.foldersFailed; });
    }
    run.observer.setLabel(StatusLabel::ItemCounter, text::FormatItemProgress(0, count));
    for (int32_t i = 1; i <= count && !run.stopRequested(); ++i) {
        copyOneItem(run, folder, i, shownPath);
        run.observer.setLabel(StatusLabel::ItemCounter, text::FormatItemProgress(i, count));
    }
}

} // namespace

void ProcessFolderItems(RunContext& run, const std::shared_ptr<mailstore::MailFolder>& folder,
                        const std::string& folderPath, const std::string& classPath)
{
    run.duplicateFilter.clear();
    if (!folder) return;
    const std::string shown = mailstore::ShownPath(folderPath);
    run.observer.setLabel(StatusLabel::FolderPath, shown);
    const std::string tag(mailstore::kFolderTag);
    std::string error;
    if (!run.destinationSession.OpenFolderPath(folderPath + tag, classPath + tag, error))
        run.logFailure("Folder " + shown + " could not be made in the new PST file: " + error);
    run.backupFolder = attachments::EnsureFolderPath(run.options.targetFolder + "/" + run.pstBaseName + "/" +
                                                     mailstore::ReplaceFolderTags(folderPath, "/"));
    runItems(run, *folder, shown);
}

void ProcessRootItems(RunContext& run, const std::shared_ptr<mailstore::MailFolder>& root)
{
    run.duplicateFilter.clear();
    if (!root) return;
    int32_t count = 0;
    try {
        count = root->ItemCount();
    } catch (const std::exception&) {
        count = 0;  // reported by the item loop below
    }
    if (count == 0) return;
    run.observer.setLabel(StatusLabel::FolderPath, "");
    mailstore::StoreSession::SetCurrentFolder(run.destinationSession.folderContext, run.destinationSession.RootFolder());
    run.backupFolder = attachments::EnsureFolderPath(run.options.targetFolder + "/" + run.pstBaseName);
    runItems(run, *root, "");
}

} // namespace engine
