#pragma once
// Cleaning of the names written to disk: characters are removed, never
// replaced, so that backup trees stay copyable to Windows disks.
#include <cstddef>
#include <string>
#include <string_view>

#include "pst/io/white_space.h"

namespace attachments {

// Longest name of one path component, in UTF-8 bytes (the Linux limit).
inline constexpr size_t kMaxComponentBytes = 255;
// Longest extension kept, in bytes, so that a base name and a number always
// fit beside it. Only text that cannot be an extension is that long.
inline constexpr size_t kMaxExtensionBytes = 230;
// Base name given to a file whose cleaned base name is empty.
inline constexpr std::string_view kUnknownName = "Unknown";

// White space and its trimming: the project's one definition.
using pst::IsWhiteSpace;
using pst::TrimWhiteSpace;

// The cleaning of one folder name, file base name or extension:
//  1. removes line feed, tab, carriage return, * / ? < > " | : and backslash;
//  2. removes white space at the end, then at the start;
//  3. removes every character whose code is 0 to 31.
// Bytes that are not valid UTF-8 are removed too. A result of "." or ".."
// counts as empty: such a name must never lead a path out of its folder.
std::string CleanNamePart(std::string_view name);

// A file name split at its last "." when that dot is not the first
// character; otherwise the whole name is the base and there is no extension.
struct FileNameParts {
    std::string base;
    std::string ext;
};
FileNameParts SplitFileName(std::string_view name);

// base + "." + ext, or base alone when ext is empty.
std::string JoinFileName(std::string_view base, std::string_view ext);

// Cleans both parts of a file name: an empty base becomes "Unknown"; dots and
// white space are removed from both ends of the extension, which is cut to
// kMaxExtensionBytes.
void CleanFileNameParts(std::string& base, std::string& ext);

// base followed by suffix, with base cut (at a character boundary, dropping
// white space left at the cut) so that the whole file name with its
// extension fits in kMaxComponentBytes.
std::string FitBaseName(std::string_view base, std::string_view suffix, std::string_view ext);

// A whole file name cleaned as above, for a fixed name that needs no number.
std::string CleanFileName(std::string_view name);

} // namespace attachments
