#pragma once
// Where each source of a run goes: its new PST file and the root of its
// backup tree. Sources treated one after the other find their names as they
// start; sources treated at the same time have them settled beforehand, so
// that two sources of the same file name never reach for the same new file
// or backup tree, whichever starts first.
#include <string>
#include <vector>

#include "attachments/backup_tree.h"

namespace engine {

// The new PST's path and its backup tree, claimed in the target folder.
struct PlannedDestination {
    attachments::NewPstPlace place;
};

// The source's file name: the text after the last "/" (when that is not the
// first character), without separators and then blanks at either end.
std::string SourceFileName(const std::string& path);

// One destination per source, in list order, each claimed at once the way a
// source treated alone claims its own (its backup folder is made), so the
// names do not depend on which source finishes first: the source's file name,
// numbered when the file or its backup folder is taken in the target folder or
// by an earlier source of the list. The backup tree is named after the new
// file. Throws pst::IoError when the target folder refuses.
std::vector<PlannedDestination> PlanDestinations(const std::shared_ptr<const mailstore::OutputFolder>& target,
                                                 const std::vector<std::string>& sources);
// The same in the target folder opened at its path.
std::vector<PlannedDestination> PlanDestinations(const std::string& targetFolder,
                                                 const std::vector<std::string>& sources);

} // namespace engine
