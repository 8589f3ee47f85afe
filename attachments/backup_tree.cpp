#include "attachments/backup_tree.h"

#include <set>

#include "attachments/name_cleaning.h"
#include "attachments/utf8_text.h"
#include "mailstore/folder_tag_path.h"
#include "pst/io/error.h"

namespace attachments {
namespace {

// The new file's extension when the source's name has none.
constexpr std::string_view kPstExtension = "pst";

struct PstNameParts {
    std::string base;
    std::string ext;
    // The file name and the backup folder name of attempt n (0: no number).
    std::string fileName(unsigned n) const { return JoinFileName(folderName(n), ext); }
    std::string folderName(unsigned n) const { return FitBaseName(base, n == 0 ? std::string() : std::to_string(n), ext); }
};

PstNameParts SplitPstName(std::string_view sourceFileName)
{
    FileNameParts parts = SplitFileName(sourceFileName);
    CleanFileNameParts(parts.base, parts.ext);
    if (parts.ext.empty()) parts.ext = kPstExtension;
    return {parts.base, parts.ext};
}

} // namespace

NewPstPlace ChooseNewPstPlace(const std::shared_ptr<const mailstore::OutputFolder>& target,
                              std::string_view sourceFileName)
{
    const PstNameParts parts = SplitPstName(sourceFileName);
    for (unsigned n = 0;; ++n) {
        if (target->Has(parts.fileName(n))) continue;
        // Making the folder is what holds the name: a second run into the
        // same target finds it taken and moves on to the next number.
        if (!target->CreateNewSubFolder(parts.folderName(n))) continue;
        NewPstPlace place;
        place.pstPath = target->PathOf(parts.fileName(n));
        place.backupRoot = target->SubFolder(parts.folderName(n));
        place.nextFreePstPath = [target, parts, next = n + 1]() mutable {
            for (;; ++next)
                if (!target->Has(parts.fileName(next)) && !target->Has(parts.folderName(next)))
                    return target->PathOf(parts.fileName(next++));
        };
        return place;
    }
}

std::vector<NewPstNames> PreviewNewPstNames(const mailstore::OutputFolder& target,
                                            const std::vector<std::string>& sourceFileNames)
{
    // An earlier source's names count as taken, as its backup folder (and,
    // one after the other, its new file) will be there by then.
    std::set<std::string> claimed;
    auto taken = [&](const std::string& name) { return claimed.count(name) != 0 || target.Has(name); };
    std::vector<NewPstNames> names;
    for (const auto& sourceFileName : sourceFileNames) {
        const PstNameParts parts = SplitPstName(sourceFileName);
        unsigned n = 0;
        while (taken(parts.fileName(n)) || taken(parts.folderName(n))) ++n;
        names.push_back({parts.fileName(n), parts.folderName(n)});
        claimed.insert(names.back().fileName);
        claimed.insert(names.back().folderName);
    }
    return names;
}

std::shared_ptr<const mailstore::OutputFolder> BackupFolderOf(const std::shared_ptr<const mailstore::OutputFolder>& root,
                                                              const std::string& folderTagPath)
{
    std::shared_ptr<const mailstore::OutputFolder> folder = root;
    const std::string_view tag = mailstore::kFolderTag;
    size_t start = 0;
    while (start <= folderTagPath.size()) {
        size_t end = folderTagPath.find(tag, start);
        if (end == std::string::npos) end = folderTagPath.size();
        const std::string level =
            TrimWhiteSpace(CutToBytes(CleanNamePart(std::string_view(folderTagPath).substr(start, end - start)),
                                      kMaxComponentBytes));
        if (!level.empty()) folder = folder->SubFolder(level);
        start = end + tag.size();
    }
    return folder;
}

} // namespace attachments
