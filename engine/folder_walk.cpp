#include "engine/folder_walk.h"

#include <algorithm>
#include <exception>
#include <set>

#include "engine/item_loop.h"
#include "engine/status_texts.h"
#include "mailstore/error_text.h"
#include "mailstore/folder_tag_path.h"
#include "mailstore/text_case.h"

namespace engine {
namespace {

struct Member {
    std::shared_ptr<mailstore::MailFolder> folder;
    std::string name;
    std::string classText{mailstore::kDefaultClassText};
};

std::string describeFolder(const std::string& shownPath)
{
    return shownPath.empty() ? std::string("the top of the store") : "folder " + shownPath;
}

void countFolderFailure(RunContext& run, const std::string& text, Failure failure)
{
    run.logFailure(text);
    run.updateSource([](SourceSummary& s) { ++s.foldersFailed; });
    run.noteFailure(std::move(failure));
}

int32_t subfolderCount(RunContext& run, mailstore::MailFolder* folder, const std::string& folderPath)
{
    if (!folder) return 0;
    try {
        return folder->SubfolderCount();
    } catch (const std::exception& e) {
        countFolderFailure(run, "The sub-folders of " + describeFolder(mailstore::ShownPath(folderPath)) +
                                    " could not be read: " + mailstore::SourceProblemText(e),
                           {.folderPath = mailstore::ShownPath(folderPath), .what = Failure::kReadSubfolders,
                            .why = mailstore::SourceProblemText(e)});
        return 0;
    }
}

Member takeMember(RunContext& run, mailstore::MailFolder& parent, int32_t index, const std::string& parentPath)
{
    Member m;
    try {
        m.folder = parent.Subfolder(index);
    } catch (const std::exception& e) {
        countFolderFailure(run, "Sub-folder " + std::to_string(index) + " of " +
                                    describeFolder(mailstore::ShownPath(parentPath)) +
                                    " could not be read: " + mailstore::SourceProblemText(e),
                           {.folderPath = mailstore::ShownPath(parentPath), .what = Failure::kReadSubfolder,
                            .why = "sub-folder " + std::to_string(index) + ": " + mailstore::SourceProblemText(e)});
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

bool leftOut(RunContext& run, const Member& m, const std::string& folderPath, bool topLevel)
{
    std::optional<uint32_t> id;
    if (m.folder) id = m.folder->FolderId();
    return run.folderRules.leftOut(id, m.name, mailstore::ShownPath(folderPath), topLevel) != mailstore::LeftOutAs::Kept;
}

// The new file's own Deleted Items takes the name of the source's (which may
// be in another language), so that the source's Deleted Items is copied into
// it instead of beside it. Read failures are left to the walk to report.
void nameDestinationDeletedItems(RunContext& run, mailstore::MailFolder& root)
{
    const auto wastebasket = run.sourceSession.DeletedItemsFolderId();
    if (!wastebasket) return;
    std::string name;
    try {
        const int32_t count = root.SubfolderCount();
        for (int32_t i = 1; i <= count && name.empty(); ++i) {
            auto folder = root.Subfolder(i);
            if (folder->FolderId() == *wastebasket) name = folder->FolderName();
        }
    } catch (const std::exception&) {
        return;
    }
    if (mailstore::TrimWhiteSpace(name).empty() || name == run.sourceSession.folderContext.deletedItemsName) return;
    std::string error;
    if (!run.destinationSession.NameDeletedItems(name, error))
        run.logFailure("The Deleted Items folder of the new PST file could not be named " + name + ": " + error);
}

// Items of folder and the folders below it that the walk visits; quiet, as
// the walk itself tells what cannot be read.
uint64_t countItemsBelow(RunContext& run, mailstore::MailFolder& folder, const std::string& folderPath, int depth,
                         std::set<uint32_t>& seen)
{
    uint64_t items = 0;
    try {
        if (!seen.insert(folder.FolderId()).second || depth >= mailstore::kMaxFolderDepth) return 0;
        items = static_cast<uint64_t>(std::max(folder.ItemCount(), 0));
        const int32_t count = folder.SubfolderCount();
        for (int32_t i = 1; i <= count; ++i) {
            Member m;
            m.folder = folder.Subfolder(i);
            if (!m.folder) continue;
            m.name = m.folder->FolderName();
            const std::string childPath = mailstore::AppendPathSegment(folderPath, m.name);
            if (leftOut(run, m, childPath, depth == 0)) continue;
            items += countItemsBelow(run, *m.folder, childPath, depth + 1, seen);
        }
    } catch (const std::exception&) {
    }
    return items;
}

} // namespace

uint64_t CountItemsToWalk(RunContext& run, const std::shared_ptr<mailstore::MailFolder>& root)
{
    if (!root) return 0;
    run.folderRules = mailstore::FolderRules(FolderExclusionsOf(run.options), run.sourceSession);
    std::set<uint32_t> seen;
    // The root is no folder of the walk's; its own items are copied all the same.
    return countItemsBelow(run, *root, "", 0, seen);
}

void WalkTopLevelFolders(RunContext& run, const std::shared_ptr<mailstore::MailFolder>& root)
{
    if (root) nameDestinationDeletedItems(run, *root);
    run.folderRules = mailstore::FolderRules(FolderExclusionsOf(run.options), run.sourceSession);
    const int32_t count = subfolderCount(run, root.get(), "");
    int32_t i = 1;
    for (; i <= count && !run.stopRequested() && !run.newFileLost; ++i) {
        Member m = takeMember(run, *root, i, "");
        if (leftOut(run, m, m.name, true)) continue;
        WalkFolder(run, m.folder, m.name, m.classText);
    }
    if (i <= count && !run.newFileLost) run.cutShort = true;
}

void WalkFolder(RunContext& run, const std::shared_ptr<mailstore::MailFolder>& folder, const std::string& folderPath,
                const std::string& classPath, int depth)
{
    // Nothing more can be copied once the new file is lost.
    if (!folder || run.newFileLost) return;
    const std::string shown = mailstore::ShownPath(folderPath);
    if (!run.foldersSeen.insert(folder->FolderId()).second || depth >= mailstore::kMaxFolderDepth) {
        countFolderFailure(run, "Folder " + shown + " is left out: it appears again inside its own folder tree",
                           {.folderPath = shown, .what = Failure::kFolderLoop,
                            .why = "it appears again inside its own folder tree"});
        return;
    }
    run.foldersDone += 1;
    run.logLine(std::string(text::kFolderStart) + shown, LogColour::Folder);
    ProcessFolderItems(run, folder, folderPath, classPath);
    int position = 0;
    if (run.foldersDone != 0 && run.totalFolders != 0)
        position = static_cast<int>(static_cast<int64_t>(run.foldersDone) * 100 / run.totalFolders);
    run.observer.setProgress(ProgressBar::Folders, position);
    run.logLine(std::string(text::kFolderEnd) + shown, LogColour::Folder);

    // Sub-folders are walked to the end even after a stop request; the item
    // loop copies nothing from them then.
    const int32_t count = subfolderCount(run, folder.get(), folderPath);
    for (int32_t i = 1; i <= count && !run.newFileLost; ++i) {
        Member m = takeMember(run, *folder, i, folderPath);
        const std::string childPath = mailstore::AppendPathSegment(folderPath, m.name);
        // A store may keep its Deleted Items or Junk E-mail below another folder.
        if (leftOut(run, m, childPath, false)) continue;
        const std::string childClassPath = classPath.empty() ? m.classText : mailstore::AppendPathSegment(classPath, m.classText);
        WalkFolder(run, m.folder, childPath, childClassPath, depth + 1);
    }
}

} // namespace engine
