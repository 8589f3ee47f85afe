#pragma once
// One thing that went wrong in a run: the record the summary and the report
// keep, from which the log's red line is made (engine::text::FailureText).
// Every kind of failure is named here.
#include <cstdint>
#include <string>

namespace mailstore {

struct Failure {
    std::string folderPath{};      // shown path ("Inbox\Sub"); empty: the top of the store or no folder
    std::string itemSubject{};     // empty when no item is concerned or its subject could not be read
    int32_t itemIndex = 0;         // 1-based position in its folder; 0: no item concerned
    std::string attachmentName{};  // empty when no attachment is concerned
    std::string what{};            // what failed (one of the k... texts below)
    std::string why{};             // the reason, as the report gives it

    // What the log line needs beyond the report's fields.
    std::string file{};    // the file the line names, where the reason does not name it itself
    int32_t position = 0;  // the place of a sub-folder told by its place
    // The reason in the log's own words where they are not why's; for an
    // attachment, the sentence its treatment tells, from its name on.
    std::string told{};

    static constexpr const char* kOpenSource = "open source";
    static constexpr const char* kCreateNewFile = "create new file";
    static constexpr const char* kWriteNewFile = "write new file";
    static constexpr const char* kReadSubfolders = "read sub-folders";
    static constexpr const char* kReadSubfolder = "read sub-folder";
    static constexpr const char* kFolderLoop = "folder repeated in its own tree";
    static constexpr const char* kFolderTooDeep = "folder nested too deeply";
    static constexpr const char* kMakeFolder = "make folder in new file";
    static constexpr const char* kReadItems = "read items";
    static constexpr const char* kReadItem = "read item";
    static constexpr const char* kCopyItem = "copy item";
    static constexpr const char* kNameDeletedItems = "name Deleted Items";
    static constexpr const char* kReadStorePassword = "read store password";
    static constexpr const char* kReadNamedProperties = "read named properties";
    static constexpr const char* kItemLargerThanPart = "item larger than part size";
    static constexpr const char* kSaveAttachment = "save attachment";
    static constexpr const char* kArchiveAttachment = "archive attachment";
    static constexpr const char* kRemoveAttachment = "remove attachment";
    static constexpr const char* kReadAttachment = "read attachment";

    // The told reason: told, or why when the log words it as the report does.
    const std::string& toldWhy() const { return told.empty() ? why : told; }
};

} // namespace mailstore
