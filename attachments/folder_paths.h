#pragma once
// Folder paths of the target tree. Paths are UTF-8 strings with "/" as
// separator. An absolute path's root "/" is kept as it is; every level after
// it is cleaned (CleanNamePart) and created when missing. Nothing here reports
// a failure: a folder that cannot be created is simply not there, and the
// later write into it fails where it is made.
#include <cstddef>
#include <string>
#include <string_view>

namespace attachments {

// The target folder exactly as the user chose it: made absolute, its ".."
// levels and links resolved for the levels that exist (the rest taken as
// written), missing levels created under their own names (nothing cleaned),
// without a "/" at its end. Throws pst::IoError ("the target folder ... cannot
// be made: <reason>") when it cannot be made or is no folder.
std::string ResolveTargetFolder(std::string_view path);

// path itself when absolute; otherwise the current directory, "/" and path.
// Empty when the current directory cannot be found.
std::string AbsolutePath(std::string_view path);

// path without the "/" characters at its end.
std::string WithoutTrailingSlashes(std::string_view path);

// One folder level: parent (absolute; "" stands for the root) + "/" + the
// cleaned name (cut to 255 bytes at a character boundary), created when
// nothing exists there. Given back also when it names an existing file, or ends with "/"
// because the cleaned name is empty.
std::string MakeSubFolder(std::string_view parent, std::string_view name);

// Every level of path (made absolute first), created when missing. Two
// separators in a row after the root end the level walk: the rest becomes
// one last level.
// Empty only when the current directory cannot be found for a relative path.
std::string EnsureFolderPath(std::string_view path);

// Only the last level of path (made absolute first), created when missing.
std::string EnsureLastFolder(std::string_view path);

} // namespace attachments
