#include "attachments/unique_file_path.h"

#include <sys/stat.h>

#include "attachments/folder_paths.h"
#include "attachments/name_cleaning.h"
#include "attachments/utf8_text.h"

namespace attachments {

namespace {

std::string JoinPath(std::string_view folder, std::string_view fileName)
{
    return WithoutTrailingSlashes(folder) + "/" + std::string(fileName);
}

// A free name in folder (absolute; "/" for the root), the parts rewritten
// to those of the name chosen.
std::string FreePathIn(const std::string& folder, std::string& base, std::string& ext)
{
    std::string cleanBase = base;
    std::string cleanExt = ext;
    CleanFileNameParts(cleanBase, cleanExt);
    const std::string parent = WithoutTrailingSlashes(folder);   // "" for the root

    std::string candidate = FitBaseName(cleanBase, {}, cleanExt);
    for (unsigned long number = 1;; ++number) {
        const std::string fileName = JoinFileName(candidate, cleanExt);
        // "." and ".." always exist; the test below skips them as taken.
        if (fileName != "." && fileName != ".." && !PathExists(folder, candidate, cleanExt)) break;
        candidate = FitBaseName(cleanBase, std::to_string(number), cleanExt);
    }
    base = candidate;
    ext = cleanExt;
    return JoinPath(parent, JoinFileName(base, ext));
}

std::string NamedPath(const std::string& folder, std::string& name)
{
    if (folder.empty()) return {};
    FileNameParts parts = SplitFileName(name);
    std::string result = FreePathIn(folder, parts.base, parts.ext);
    name = JoinFileName(parts.base, parts.ext);
    return result;
}

} // namespace

std::string UniqueFilePath(std::string_view folder, std::string& name) { return NamedPath(EnsureLastFolder(folder), name); }

std::string UniqueFilePathInFolder(std::string_view folder, std::string& name)
{
    const std::string absolute = AbsolutePath(folder);
    if (absolute.empty()) return {};
    const std::string trimmed = WithoutTrailingSlashes(absolute);
    return NamedPath(trimmed.empty() ? "/" : trimmed, name);
}

std::string MakeUniquePath(std::string_view folderPath, std::string& base, std::string& ext)
{
    const std::string folder = EnsureLastFolder(folderPath);
    if (folder.empty()) return {};
    return FreePathIn(folder, base, ext);
}

std::function<std::string(unsigned)> NumberedNames(std::string_view name)
{
    FileNameParts parts = SplitFileName(name);
    CleanFileNameParts(parts.base, parts.ext);
    return [parts](unsigned attempt) {
        const std::string suffix = attempt == 0 ? std::string() : std::to_string(attempt);
        return JoinFileName(FitBaseName(parts.base, suffix, parts.ext), parts.ext);
    };
}

std::string WriteUniqueFile(const std::shared_ptr<const mailstore::OutputFolder>& folder, std::string_view name,
                            const std::function<void(mailstore::NewFile&)>& write)
{
    const auto names = NumberedNames(name);
    mailstore::NewFile file(folder, folder->PathOf(names(0)));
    write(file);
    return file.Place(names);
}

bool PathExists(std::string_view folderPath, std::string_view basePart, std::string_view extPart)
{
    const std::string folder = TrimWhiteSpace(folderPath);
    const std::string base = TrimWhiteSpace(basePart);
    const std::string ext = TrimWhiteSpace(extPart);
    if (base.empty() || folder.empty()) return false;
    const std::string path = JoinPath(folder, JoinFileName(base, ext));
    struct stat info;
    // lstat: a dangling link counts as taken, so no write ever follows it.
    return lstat(path.c_str(), &info) == 0;
}

} // namespace attachments
