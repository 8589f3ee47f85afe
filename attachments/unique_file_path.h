#pragma once
// File paths that name nothing existing yet: a taken name gets a decimal
// number appended to its base name (report.pdf, report1.pdf, report2.pdf, ...).
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "mailstore/output_folder.h"

namespace attachments {

// A full path for a file called `name` in `folder` that names nothing
// existing. The last level of folder is cleaned and created when missing.
// Rewrites name to the cleaned, possibly numbered file name. Empty (and name
// unchanged) only when a relative folder cannot be made absolute.
std::string UniqueFilePath(std::string_view folder, std::string& name);

// The same in a folder that exists already: nothing is made, so a folder
// removed meanwhile (the run's temporary folder, at an abrupt end) is not
// made again; the file made at the path then fails.
std::string UniqueFilePathInFolder(std::string_view folder, std::string& name);

// The core of UniqueFilePath, on a base name and an extension (without its
// dot); rewrites both to the parts of the file name chosen.
std::string MakeUniquePath(std::string_view folder, std::string& base, std::string& ext);

// Whether a file, folder or link exists at folder/base.ext (folder/base when
// ext is empty); white space at both ends of each part is ignored. False when
// base or folder is empty.
bool PathExists(std::string_view folder, std::string_view base, std::string_view ext);

// The names to try, in turn, for a new file called `name`: attempt 0 gives
// the cleaned name, attempt k the base name followed by k. Every name fits
// in 255 bytes: the base name is cut at a character boundary, the extension
// is kept.
std::function<std::string(unsigned attempt)> NumberedNames(std::string_view name);

// Writes a new file through write() into folder under the first free name of
// NumberedNames(name), creating nothing that replaces or follows anything;
// gives its path. Throws (naming the path) like any failed save.
std::string WriteUniqueFile(const std::shared_ptr<const mailstore::OutputFolder>& folder, std::string_view name,
                            const std::function<void(mailstore::NewFile&)>& write);

} // namespace attachments
