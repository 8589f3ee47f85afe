#include "attachments/backup_tree.h"

#include <set>
#include <vector>

#include "attachments/name_cleaning.h"
#include "attachments/utf8_text.h"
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
    std::string folderName(unsigned n) const { return FitBaseName(base, number(n), ext); }
    // The file name of attempt n when the file is not whole.
    std::string incompleteFileName(unsigned n, unsigned attempt) const
    {
        const std::string mark = attempt == 0 ? " (incomplete)" : " (incomplete " + std::to_string(attempt + 1) + ")";
        return markedFileName(n, mark);
    }
    // The mark is kept whole: the number and the base name give way to it.
    std::string markedFileName(unsigned n, const std::string& mark) const
    {
        return JoinFileName(FitBaseName(folderName(n), mark, ext), ext);
    }
    static std::string number(unsigned n) { return n == 0 ? std::string() : std::to_string(n); }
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
        place.backupFolderName = parts.folderName(n);
        place.incompletePstPath = [target, parts, n](unsigned attempt) {
            return target->PathOf(parts.incompleteFileName(n, attempt));
        };
        place.partFileName = [parts, n](const std::string& mark) { return parts.markedFileName(n, mark); };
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

BackupLevel::BackupLevel(std::shared_ptr<const mailstore::OutputFolder> root) : folder_(std::move(root)) {}

BackupLevel::BackupLevel(BackupLevel& parent, std::string_view folderName)
    : parent_(&parent), depth_(parent.depth_ + 1), folderName_(folderName), made_(false)
{
}

std::shared_ptr<const mailstore::OutputFolder> BackupLevel::folder()
{
    if (!made_) {
        made_ = true;
        folder_ = parent_->makeSubFolder(folderName_, name_);
        // An unusable folder holds no descriptor and keeps its reason.
        if (parent_->depth_ > kHeldLevels && parent_->folder_ && parent_->folder_->usable()) parent_->folder_.reset();
        return folder_;
    }
    if (folder_) return folder_;
    // From the nearest level still open, without holding the levels between.
    std::vector<const BackupLevel*> released;
    const BackupLevel* open = this;
    for (; !open->folder_; open = open->parent_) released.push_back(open);
    std::shared_ptr<const mailstore::OutputFolder> folder = open->folder_;
    for (auto level = released.rbegin(); level != released.rend(); ++level) folder = folder->SubFolder((*level)->name_);
    folder_ = folder;
    return folder_;
}

std::shared_ptr<const mailstore::OutputFolder> BackupLevel::makeSubFolder(std::string_view folderName, std::string& name)
{
    std::string base = TrimWhiteSpace(CutToBytes(CleanNamePart(folderName), kMaxComponentBytes));
    if (base.empty()) base = kUnknownName;
    const std::shared_ptr<const mailstore::OutputFolder> here = folder();
    if (!here->usable()) {
        name = base;
        return here->SubFolder(base);  // unusable, for the reason this level is
    }
    const auto known = nextNumber_.find(base);
    for (unsigned n = known == nextNumber_.end() ? 0 : known->second;; ++n) {
        name = n == 0 ? base : FitBaseName(base, std::to_string(n), {});
        try {
            // Anything already of that name takes the name: a new level is
            // made, never an existing one entered.
            if (!here->CreateNewSubFolder(name)) continue;
        } catch (const pst::IoError& e) {
            return mailstore::OutputFolder::Unusable(here->PathOf(name), e.what());
        }
        if (n > 0) nextNumber_[base] = n + 1;
        return here->SubFolder(name);
    }
}

} // namespace attachments
