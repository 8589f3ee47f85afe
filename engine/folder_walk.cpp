#include "engine/folder_walk.h"

#include <algorithm>
#include <exception>
#include <set>

#include "attachments/backup_tree.h"
#include "engine/item_loop.h"
#include "engine/status_texts.h"
#include "mailstore/error_text.h"
#include "mailstore/folder_class.h"
#include "mailstore/text_case.h"

namespace engine {
namespace {

struct Member {
    std::shared_ptr<mailstore::MailFolder> folder;
    std::string name;
    std::string classText{mailstore::kDefaultClassText};
};

void countFolderFailure(RunContext& run, Failure failure)
{
    run.fail(std::move(failure), &SourceSummary::foldersFailed);
}

int32_t subfolderCount(RunContext& run, mailstore::MailFolder* folder, const std::string& shown)
{
    if (!folder) return 0;
    try {
        return folder->SubfolderCount();
    } catch (const std::exception& e) {
        countFolderFailure(run, {.folderPath = shown, .what = Failure::kReadSubfolders,
                                 .why = mailstore::SourceProblemText(e)});
        return 0;
    }
}

Member takeMember(RunContext& run, mailstore::MailFolder& parent, int32_t index, const std::string& parentShown)
{
    Member m;
    try {
        m.folder = parent.Subfolder(index);
    } catch (const std::exception& e) {
        countFolderFailure(run, {.folderPath = parentShown, .what = Failure::kReadSubfolder,
                                 .why = "sub-folder " + std::to_string(index) + ": " + mailstore::SourceProblemText(e),
                                 .position = index, .told = mailstore::SourceProblemText(e)});
        return m;
    }
    // A class or name that cannot be read keeps its default, as the walk goes on.
    try {
        m.classText = m.folder->FolderClass();
        m.name = m.folder->FolderName();
    } catch (const std::exception&) {
    }
    return m;
}

// shown: the folder's own shown path.
bool leftOut(RunContext& run, const Member& m, const std::string& shown, bool topLevel)
{
    std::optional<uint32_t> id;
    if (m.folder) id = m.folder->FolderId();
    return run.folderRules.leftOut(id, m.name, shown, topLevel) != mailstore::LeftOutAs::Kept;
}

std::string childShownPath(const std::string& parent, const std::string& name)
{
    return parent.empty() ? name : parent + "\\" + name;
}

bool isSourceDeletedItems(RunContext& run, const Member& m)
{
    const auto wastebasket = run.sourceSession.DeletedItemsFolderId();
    return wastebasket && m.folder && m.folder->FolderId() == *wastebasket;
}

// The new file's own Deleted Items takes the name of the source's (which may
// be in another language), so that the source's Deleted Items is copied into
// it instead of beside it. True when the source's Deleted Items is a
// top-level folder. Read failures are left to the walk to report.
bool nameDestinationDeletedItems(RunContext& run, mailstore::MailFolder& root)
{
    const auto wastebasket = run.sourceSession.DeletedItemsFolderId();
    if (!wastebasket) return false;
    std::string name;
    bool atTop = false;
    try {
        const int32_t count = root.SubfolderCount();
        for (int32_t i = 1; i <= count && !atTop; ++i) {
            auto folder = root.Subfolder(i);
            if (folder->FolderId() != *wastebasket) continue;
            atTop = true;
            name = folder->FolderName();
        }
    } catch (const std::exception&) {
        return atTop;
    }
    if (mailstore::TrimWhiteSpace(name).empty() || name == run.sourceSession.folderContext.deletedItemsName) return atTop;
    if (run.parts) {
        run.parts->nameDeletedItems(name);
        return atTop;
    }
    std::string error;
    // The source's Deleted Items then goes beside it, under its own name.
    if (!run.destinationSession.NameDeletedItems(name, error))
        countFolderFailure(run, {.folderPath = name, .what = Failure::kNameDeletedItems, .why = error});
    return atTop;
}

// Items of folder and the folders below it that the walk visits; quiet, as
// the walk itself tells what cannot be read.
uint64_t countItemsBelow(RunContext& run, mailstore::MailFolder& folder, const std::string& shown, int depth,
                         std::set<uint32_t>& seen)
{
    uint64_t items = 0;
    try {
        if (!seen.insert(folder.FolderId()).second || depth > mailstore::kMaxFolderDepth) return 0;
        items = static_cast<uint64_t>(std::max(folder.ItemCount(), 0));
        const int32_t count = folder.SubfolderCount();
        for (int32_t i = 1; i <= count; ++i) {
            Member m;
            m.folder = folder.Subfolder(i);
            if (!m.folder) continue;
            try {
                m.name = m.folder->FolderName();
            } catch (const std::exception&) {
                // The walk names it "" too.
            }
            const std::string childShown = childShownPath(shown, m.name);
            if (leftOut(run, m, childShown, depth == 0)) continue;
            items += countItemsBelow(run, *m.folder, childShown, depth + 1, seen);
        }
    } catch (const std::exception&) {
    }
    return items;
}

// The shown path (names joined by "\") of the folder being walked: grown by
// one name on the way down and cut back on the way up, so that a deep tree
// keeps one path, not one per level.
class ShownPathLevel {
public:
    ShownPathLevel(std::string& path, const std::string& name) : path_(path), parentLength_(path.size())
    {
        if (!path_.empty()) path_ += '\\';
        path_ += name;
    }
    ~ShownPathLevel() { path_.resize(parentLength_); }
    ShownPathLevel(const ShownPathLevel&) = delete;
    ShownPathLevel& operator=(const ShownPathLevel&) = delete;

private:
    std::string& path_;
    size_t parentLength_;
};

// The new store's folder for a source folder: made below its parent's, or
// given (the new store's own Deleted Items). Null when it could not be made,
// which is told; the folder's items then fail one by one.
std::shared_ptr<mailstore::MailFolder> destinationOf(RunContext& run, const Member& m,
                                                     const std::shared_ptr<mailstore::MailFolder>& parent,
                                                     std::shared_ptr<mailstore::MailFolder> given,
                                                     const std::string& shown)
{
    if (given) return given;
    if (run.parts) return run.parts->makeFolder(parent.get(), m.name, m.classText);
    std::string error;
    auto folder = run.destinationSession.MakeFolder(parent.get(), m.name, m.classText, error);
    if (!folder)
        countFolderFailure(run, {.folderPath = shown, .what = Failure::kMakeFolder, .why = error});
    return folder;
}

// One source folder and, depth first, its sub-folders. level: 1 for a
// top-level folder.
void walkFolder(RunContext& run, const Member& m, const std::shared_ptr<mailstore::MailFolder>& destinationParent,
                std::shared_ptr<mailstore::MailFolder> givenDestination, attachments::BackupLevel& backupParent,
                std::string& shownPath, int level)
{
    // Nothing more can be copied once the new file is lost.
    if (!m.folder || run.newFileLost) return;
    const ShownPathLevel pathLevel(shownPath, m.name);
    // As it is again whenever the sub-folders below have returned.
    const std::string& shown = shownPath;
    if (!run.foldersSeen.insert(m.folder->FolderId()).second) {
        countFolderFailure(run, {.folderPath = shown, .what = Failure::kFolderLoop,
                                 .why = "it appears again inside its own folder tree"});
        return;
    }
    if (level > mailstore::kMaxFolderDepth) {
        const std::string why = mailstore::FolderTooDeepReason();
        countFolderFailure(run, {.folderPath = shown, .what = Failure::kFolderTooDeep, .why = why});
        return;
    }
    run.foldersDone += 1;
    run.logLine(std::string(text::kFolderStart) + shown, LogColour::Folder);
    const auto destination = destinationOf(run, m, destinationParent, std::move(givenDestination), shown);
    attachments::BackupLevel backup(backupParent, m.name);
    ProcessFolderItems(run, m.folder, destination, backup, shown);
    int position = 0;
    if (run.foldersDone != 0 && run.totalFolders != 0)
        position = static_cast<int>(static_cast<int64_t>(run.foldersDone) * 100 / run.totalFolders);
    run.observer.setProgress(ProgressBar::Folders, position);
    run.logLine(std::string(text::kFolderEnd) + shown, LogColour::Folder);

    // Sub-folders are walked to the end even after a stop request; the item
    // loop copies nothing from them then.
    const int32_t count = subfolderCount(run, m.folder.get(), shown);
    for (int32_t i = 1; i <= count && !run.newFileLost; ++i) {
        Member child = takeMember(run, *m.folder, i, shown);
        // A store may keep its Deleted Items or Junk E-mail below another folder.
        if (leftOut(run, child, childShownPath(shown, child.name), false)) continue;
        walkFolder(run, child, destination, nullptr, backup, shownPath, level + 1);
    }
}

} // namespace

void WalkTopLevelFolders(RunContext& run, const std::shared_ptr<mailstore::MailFolder>& root)
{
    const bool wastebasketAtTop = root && nameDestinationDeletedItems(run, *root);
    run.folderRules = mailstore::FolderRules(FolderExclusionsOf(run.options), run.sourceSession);
    const auto destinationRoot = run.parts ? run.parts->root() : run.destinationSession.RootFolder();
    attachments::BackupLevel backupRoot(run.backupRoot);
    std::string shownPath;
    const std::string& deletedItemsName = run.sourceSession.folderContext.deletedItemsName;
    // The new file has a Deleted Items folder of its own: the source's goes
    // into it (the one its wastebasket entry id names, or else the first
    // top-level folder of that name); every other folder is made anew.
    bool deletedItemsGiven = false;
    const int32_t count = subfolderCount(run, root.get(), "");
    int32_t i = 1;
    for (; i <= count && !run.stopRequested() && !run.newFileLost; ++i) {
        Member m = takeMember(run, *root, i, "");
        if (leftOut(run, m, m.name, true)) continue;
        const bool isWastebasket = isSourceDeletedItems(run, m);
        std::shared_ptr<mailstore::MailFolder> given;
        if (!deletedItemsGiven && m.folder && (wastebasketAtTop ? isWastebasket : m.name == deletedItemsName)) {
            given = run.parts ? run.parts->deletedItems() : run.destinationSession.DeletedItemsFolder();
            deletedItemsGiven = given != nullptr;
        }
        walkFolder(run, m, destinationRoot, std::move(given), backupRoot, shownPath, 1);
    }
    if (i <= count && !run.newFileLost) run.cutShort = true;
}

uint64_t CountItemsToWalk(RunContext& run, const std::shared_ptr<mailstore::MailFolder>& root)
{
    if (!root) return 0;
    run.folderRules = mailstore::FolderRules(FolderExclusionsOf(run.options), run.sourceSession);
    std::set<uint32_t> seen;
    // The root is no folder of the walk's; its own items are copied all the same.
    return countItemsBelow(run, *root, "", 0, seen);
}

} // namespace engine
