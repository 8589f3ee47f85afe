#pragma once
// Where one source's output goes in the target folder: its new PST file and,
// beside it, the backup tree named after that new file (Outlook1.pst gets
// Outlook1/), so that the backups of two sources never mix. Below the backup
// root, each folder of the source is one cleaned level.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mailstore/output_folder.h"

namespace attachments {

struct NewPstPlace {
    std::string pstPath;     // target/<base><n>.<ext>; nothing is there yet
    std::shared_ptr<const mailstore::OutputFolder> backupRoot;   // target/<base><n>, made by this run
    // Gives the next free PST path (its backup folder name free too) for when
    // pstPath was taken by someone else before the new file was put there.
    std::function<std::string()> nextFreePstPath;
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

// The backup folder of one source folder: the levels of folderTagPath (names
// joined by the folder tag) below root, each cleaned as one level ("/" in a
// folder name never makes two), created when missing. A level whose name
// cleans to nothing is left out. A level that cannot be made gives an
// unusable folder that says why.
std::shared_ptr<const mailstore::OutputFolder> BackupFolderOf(const std::shared_ptr<const mailstore::OutputFolder>& root,
                                                              const std::string& folderTagPath);

} // namespace attachments
