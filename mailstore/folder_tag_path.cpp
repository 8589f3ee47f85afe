#include "mailstore/folder_tag_path.h"

#include <cctype>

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

std::string NormalizeFolderClass(const std::string& text)
{
    std::string k;
    k.reserve(text.size());
    for (char c : text) k.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    for (size_t pos = k.find("IPM."); pos != std::string::npos; pos = k.find("IPM.", pos + 4))
        k.replace(pos, 4, "IPF.");
    if (k == "IPF.ACTIVITY" || k == "IPF.JOURNAL") return "IPF.Journal";
    if (k == "IPF.STICKYNOTE") return "IPF.StickyNote";
    if (k == "IPF.CONTACT") return "IPF.Contact";
    if (k == "IPF.APPOINTMENT") return "IPF.Appointment";
    if (k == "IPF.TASK") return "IPF.Task";
    return "IPF.Note";
}

} // namespace mailstore
