#include "engine/failure_text.h"

#include <string_view>

namespace engine::text {
namespace {

// An item named by its subject, or by its place when it has none (or it
// could not be read), so that the line still says which one it is.
std::string ItemText(const Failure& f)
{
    return (f.itemSubject.empty() ? "Item " + std::to_string(f.itemIndex) + " (no subject)"
                                  : "Item \"" + f.itemSubject + "\"") +
           " in " + DescribeFolder(f.folderPath);
}

} // namespace

std::string DescribeFolder(const std::string& shownPath)
{
    return shownPath.empty() ? std::string("the top of the store") : "folder " + shownPath;
}

std::string FailureText(const Failure& f, const std::string& sourcePath)
{
    const std::string_view what = f.what;
    const std::string& why = f.why;
    const std::string& told = f.toldWhy();
    // A source refused before it was opened is named here; one the library
    // could not open is named by its reason.
    if (what == Failure::kOpenSource) return f.file.empty() ? why : "Can not open PST File " + f.file + ": " + why;
    if (what == Failure::kCreateNewFile)
        return "The new PST file " + (f.file.empty() ? "for " + sourcePath : f.file) + " could not be created: " + why;
    if (what == Failure::kWriteNewFile) return "The new PST file " + f.file + " could not be written: " + why;
    if (what == Failure::kReadStorePassword) return "The password property of " + f.file + " could not be read: " + why;
    if (what == Failure::kReadNamedProperties) return "The named properties of " + f.file + " could not be read: " + why;
    if (what == Failure::kReadSubfolders)
        return "The sub-folders of " + DescribeFolder(f.folderPath) + " could not be read: " + told;
    if (what == Failure::kReadSubfolder)
        return "Sub-folder " + std::to_string(f.position) + " of " + DescribeFolder(f.folderPath) +
               " could not be read: " + told;
    if (what == Failure::kFolderLoop || what == Failure::kFolderTooDeep)
        return "Folder " + f.folderPath + " is left out: " + why;
    if (what == Failure::kMakeFolder) return "Folder " + f.folderPath + " could not be made in the new PST file: " + why;
    if (what == Failure::kNameDeletedItems)
        return "The Deleted Items folder of the new PST file " + (f.file.empty() ? "" : f.file + " ") +
               "could not be named " + f.folderPath + ": " + why;
    if (what == Failure::kReadItems) return "The items of " + DescribeFolder(f.folderPath) + " could not be read: " + told;
    if (what == Failure::kReadItem)
        return "Item " + std::to_string(f.itemIndex) + " in " + DescribeFolder(f.folderPath) + " could not be read: " + told;
    if (what == Failure::kCopyItem) return ItemText(f) + " was not copied: " + why;
    if (what == Failure::kItemLargerThanPart)
        return (f.itemSubject.empty() ? std::string("An item") : "Item \"" + f.itemSubject + "\"") + " in " +
               DescribeFolder(f.folderPath) + ": " + why;
    // An attachment's: the item, then the sentence its treatment tells.
    return ItemText(f) + ": " + told;
}

} // namespace engine::text
