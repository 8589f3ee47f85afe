#pragma once
// Where one source's output goes in the target folder: its new PST file and,
// beside it, the backup tree named after that new file (Outlook1.pst gets
// Outlook1/), so that the backups of two sources never mix. Below the backup
// root, each folder of the source is one cleaned level.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mailstore/output_folder.h"

namespace attachments {

struct NewPstPlace {
    std::string pstPath;     // target/<base><n>.<ext>; nothing is there yet
    std::shared_ptr<const mailstore::OutputFolder> backupRoot;   // target/<base><n>, made by this run
    // Gives the next free PST path (its backup folder name free too) for when
    // pstPath was taken by someone else before the new file was put there.
    std::function<std::string()> nextFreePstPath;
    // The name of the backup root in the target folder.
    std::string backupFolderName;
    // Where a new file that is not whole goes (a run stopped part-way):
    // attempt 0 "<base> (incomplete).<ext>", then "<base> (incomplete 2).<ext>",
    // ... in the target folder, for when the earlier ones are taken. Its
    // backup tree keeps its name, which the notes inside the file give.
    std::function<std::string(unsigned attempt)> incompletePstPath;
    // The file name (in the target folder) of a part of a split new file:
    // "<base><mark>.<ext>" ("box (2).pst", "box 2019.pst"), the mark kept
    // whole as the incomplete one is. Its backup tree is the one above.
    std::function<std::string(const std::string& mark)> partFileName;
};

// Chooses the new PST's name from the source's file name: cleaned like any
// name the run writes, ".pst" added when it has no extension (so the file
// and its backup folder never share a name), numbered until both the file
// name and the folder name are free. The backup folder is created at once,
// which holds the name against any other run into the same target. Throws
// pst::IoError when the target refuses.
NewPstPlace ChooseNewPstPlace(const std::shared_ptr<const mailstore::OutputFolder>& target,
                              std::string_view sourceFileName);

// The names ChooseNewPstPlace would give sources of these file names, one
// after the other, in target as it is now; nothing is made. For each, the
// new PST's file name and its backup folder's name (both in target).
struct NewPstNames {
    std::string fileName;
    std::string folderName;
};
std::vector<NewPstNames> PreviewNewPstNames(const mailstore::OutputFolder& target,
                                            const std::vector<std::string>& sourceFileNames);

// One level of a source's backup tree: the backup folder of one mail folder
// (or the backup root, for the top of the store), which gives the backup
// folders of its sub-folders their names. Each sub-folder gets a folder of
// its own, also when two are named alike: its name cleaned as one level
// ("/" in a name never makes two) and cut to 255 bytes, "Unknown" when that
// leaves nothing, numbered (Unknown1, Unknown2, ...) when something of that
// name is there already (a sibling's folder, a backup file, or a name that
// differs only in letter case on a file system that ignores it). Nothing in
// the way is ever followed or replaced.
//
// Deep below the root a level lets go of its open folder once it has made
// a sub-folder's, and opens it again (level by level, never following a
// link) when it is asked for it, so that a deep tree holds few descriptors.
class BackupLevel {
public:
    explicit BackupLevel(std::shared_ptr<const mailstore::OutputFolder> root);
    // The backup folder of parent's sub-folder named folderName, made the
    // first time folder() is asked for (a folder where nothing is saved is
    // never made, nor are its parents for its sake).
    BackupLevel(BackupLevel& parent, std::string_view folderName);
    BackupLevel(const BackupLevel&) = delete;
    BackupLevel& operator=(const BackupLevel&) = delete;

    // This level's folder, made now when it was not yet; unusable, saying
    // why, when it could not be made.
    std::shared_ptr<const mailstore::OutputFolder> folder();
    // The name this level took in its parent's folder ("" for the root, and
    // before the folder was made).
    const std::string& name() const { return name_; }

    // Levels below the root whose folders stay open while their sub-folders are walked.
    static constexpr size_t kHeldLevels = 64;

private:
    std::shared_ptr<const mailstore::OutputFolder> makeSubFolder(std::string_view folderName, std::string& name);

    BackupLevel* parent_ = nullptr;
    size_t depth_ = 0;
    std::string folderName_;  // the source folder's name, until the level is made
    bool made_ = true;
    std::string name_;
    std::shared_ptr<const mailstore::OutputFolder> folder_;
    // By cleaned name: the number to try first for the next sub-folder of
    // that name, once one had to be numbered.
    std::unordered_map<std::string, unsigned> nextNumber_;
};

} // namespace attachments
