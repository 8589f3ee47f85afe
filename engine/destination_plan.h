#pragma once
// Where each source of a run goes: its new PST file and the root of its
// backup tree. Sources treated one after the other find their names as they
// start; sources treated at the same time have them settled beforehand, so
// that two sources of the same file name never reach for the same new file
// or backup tree, whichever starts first.
#include <string>
#include <vector>

namespace engine {

struct PlannedDestination {
    std::string newFilePath;     // full path of the new PST file
    std::string backupBaseName;  // name of the backup tree's root folder in the target folder
};

// The source's file name: the text after the last "/" (when that is not the
// first character), without separators and then blanks at either end.
std::string SourceFileName(const std::string& path);
// The file name without its last extension; a name whose only dot is its
// first character is its own base name.
std::string BaseNameOf(const std::string& fileName);

// One destination per source, in list order. A new file's name is the
// source's file name, numbered when a file of that name exists in the target
// folder or an earlier source of the list took it. The backup tree is named
// after the source (as when treated alone) unless an earlier source took that
// name; then after the new file, numbered further when needed.
std::vector<PlannedDestination> PlanDestinations(const std::string& targetFolder,
                                                 const std::vector<std::string>& sources);

} // namespace engine
