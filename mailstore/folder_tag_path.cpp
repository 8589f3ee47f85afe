#include "mailstore/folder_tag_path.h"

namespace mailstore {

std::string AppendPathSegment(const std::string& parent, const std::string& child)
{
    if (parent.empty()) return child;
    return parent + std::string(kFolderTag) + child;
}

std::string ReplaceFolderTags(const std::string& tagPath, std::string_view separator)
{
    std::string out;
    size_t pos = 0;
    while (true) {
        size_t hit = tagPath.find(kFolderTag, pos);
        if (hit == std::string::npos) break;
        out.append(tagPath, pos, hit - pos);
        out.append(separator);
        pos = hit + kFolderTag.size();
    }
    out.append(tagPath, pos, std::string::npos);
    return out;
}

std::string ShownPath(const std::string& tagPath)
{
    return ReplaceFolderTags(tagPath, "\\");
}

size_t CountFolderTags(const std::string& text)
{
    size_t n = 0;
    for (size_t pos = text.find(kFolderTag); pos != std::string::npos; pos = text.find(kFolderTag, pos + kFolderTag.size()))
        ++n;
    return n;
}

} // namespace mailstore
