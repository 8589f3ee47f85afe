#pragma once
// Folder tag paths: the names of the folders from the first level below the
// root down to one folder, joined by the folder tag, with a parallel path of
// their classes.
#include <string>
#include <string_view>

#include "mailstore/folder_class.h"

namespace mailstore {

inline constexpr std::string_view kFolderTag = "<<JXFOLDERTag>>";

// parent + tag + child, or child alone when parent is empty.
std::string AppendPathSegment(const std::string& parent, const std::string& child);
// The path with every tag replaced by the given separator ("\" when shown,
// "/" on disk).
std::string ReplaceFolderTags(const std::string& tagPath, std::string_view separator);
// The path as the log and the labels show it.
std::string ShownPath(const std::string& tagPath);
// How many non-overlapping tags the text holds, counted from the left.
size_t CountFolderTags(const std::string& text);

} // namespace mailstore
