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

} // namespace

std::string UniqueFilePath(std::string_view folder, std::string& name)
{
    FileNameParts parts = SplitFileName(name);
    std::string result = MakeUniquePath(folder, parts.base, parts.ext);
    if (!result.empty()) name = JoinFileName(parts.base, parts.ext);
    return result;
}

std::string MakeUniquePath(std::string_view folderPath, std::string& base, std::string& ext)
{
    std::string cleanBase = base;
    std::string cleanExt = ext;
    CleanFileNameParts(cleanBase, cleanExt);

    const std::string folder = EnsureLastFolder(folderPath);
    if (folder.empty()) return {};
    const std::string parent = WithoutTrailingSlashes(folder);   // "" for the root

    if (CharacterCount(JoinPath(parent, JoinFileName(cleanBase, cleanExt))) > kMaxFilePathCharacters) {
        const long room = 239 - static_cast<long>(CharacterCount(parent)) - static_cast<long>(CharacterCount(cleanExt));
        if (room > 0) cleanBase = TrimWhiteSpace(FirstCharacters(cleanBase, static_cast<size_t>(room)));
    }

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
