#pragma once
// File paths that name nothing existing yet: a taken name gets a decimal
// number appended to its base name (report.pdf, report1.pdf, report2.pdf, ...).
#include <cstddef>
#include <string>
#include <string_view>

namespace attachments {

// A file path longer than this (in characters) has its base name cut when
// there is room for it.
inline constexpr size_t kMaxFilePathCharacters = 240;

// A full path for a file called `name` in `folder` that names nothing
// existing. The last level of folder is cleaned and created when missing.
// Rewrites name to the cleaned, possibly numbered file name. Empty (and name
// unchanged) only when a relative folder cannot be made absolute.
std::string UniqueFilePath(std::string_view folder, std::string& name);

// The core of UniqueFilePath, on a base name and an extension (without its
// dot); rewrites both to the parts of the file name chosen.
std::string MakeUniquePath(std::string_view folder, std::string& base, std::string& ext);

// Whether a file, folder or link exists at folder/base.ext (folder/base when
// ext is empty); white space at both ends of each part is ignored. False when
// base or folder is empty.
bool PathExists(std::string_view folder, std::string_view base, std::string_view ext);

} // namespace attachments
