#include "mailstore/folder_class.h"

#include <cctype>

namespace mailstore {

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
