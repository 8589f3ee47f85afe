#include "mailstore/store_session.h"

#include <exception>

#include "mailstore/error_text.h"
#include "mailstore/folder_tag_path.h"
#include "mailstore/text_case.h"
#include "pst/messaging/property_access.h"
#include "pst/messaging/pst_reader.h"

namespace mailstore {

constexpr uint32_t kTagPstPassword = 0x67FF0003;  // PidTagPstPassword

StoreSession::~StoreSession()
{
    // A new store still open here was never closed: whatever ended the work
    // early may have left it incomplete, so it is given up, not put in place.
    AbandonNewStore(newStore_);
    Close();
}

bool StoreSession::OpenStore(const std::string& path, std::string& errorText,
                             std::function<std::string()> nextPathWhenTaken)
{
    return open(path, nullptr, errorText, std::move(nextPathWhenTaken));
}

bool StoreSession::OpenSourceFile(const std::string& path, std::shared_ptr<pst::RandomAccessFile> file,
                                  std::string& errorText)
{
    return open(path, std::move(file), errorText, {});
}

bool StoreSession::open(const std::string& path, std::shared_ptr<pst::RandomAccessFile> sourceFile,
                        std::string& errorText, std::function<std::string()> nextPathWhenTaken)
{
    folderCount = 0;
    if (path.empty()) return false;
    Close();
    try {
        if (role_ == Role::Source) {
            reader_ = std::shared_ptr<pst::PstReader>(sourceFile ? pst::PstReader::openFile(std::move(sourceFile))
                                                                 : pst::PstReader::open(path));
        } else {
            newStore_ = CreateNewStore(path, std::move(nextPathWhenTaken));
        }
        storePath = path;
    } catch (const std::exception& e) {
        errorText = role_ == Role::Source ? FileProblemText(path, e) : ErrorText(e);
        return false;
    }
    if (!rootFolder_) {
        try {
            storeName = reader_ ? reader_->displayName() : NewStoreDisplayName(newStore_);
        } catch (const std::exception&) {
            return false;
        }
        OpenRootFolder(errorText);
    }
    return rootFolder_ != nullptr;
}

void StoreSession::Close()
{
    std::string ignored;
    Close(ignored);
}

bool StoreSession::Close(std::string& errorText)
{
    SetCurrentFolder(folderContext, nullptr);
    rootFolder_.reset();
    reader_.reset();
    bool ok = true;
    if (newStore_) {
        auto store = std::move(newStore_);
        try {
            storePath = FinishNewStore(store);
        } catch (const std::exception& e) {
            errorText = ErrorText(e);
            ok = false;
        }
    }
    return ok;
}

bool StoreSession::OpenRootFolder(std::string& errorText)
{
    if (!isOpen() || rootFolder_) return rootFolder_ != nullptr;
    try {
        rootFolder_ = reader_ ? OpenSourceFolder(reader_, reader_->ipmSubtreeNid()) : NewStoreRootFolder(newStore_);
    } catch (const std::exception& e) {
        errorText = ErrorText(e);
    }
    return rootFolder_ != nullptr;
}

std::shared_ptr<MailFolder> StoreSession::RootFolder()
{
    std::string dropped;
    OpenRootFolder(dropped);
    return rootFolder_;
}

uint32_t StoreSession::StorePassword()
{
    if (!reader_) return 0;
    const auto props = reader_->storeProperties();
    const pst::Property* p = pst::findProperty(props, kTagPstPassword);
    return p && p->value.size() >= 4 ? pst::readU32(p->value, 0) : 0;
}

void StoreSession::KeepStorePassword(uint32_t passwordCrc)
{
    if (newStore_) NewStoreSetPassword(newStore_, passwordCrc);
}

void StoreSession::FollowSource(const StoreSession& source)
{
    if (newStore_ && source.reader_) NewStoreFollowSource(newStore_, *source.reader_);
}

void StoreSession::CountTree()
{
    FillDefaultFolderNames(folderContext);
    std::string dropped;
    OpenRootFolder(dropped);
    if (rootFolder_ && !storeName.empty()) countBelow(*rootFolder_, 0);
}

void StoreSession::countBelow(MailFolder& folder, int depth)
{
    if (depth >= kMaxFolderDepth) return;
    int32_t n = 0;
    try {
        n = folder.SubfolderCount();
    } catch (const std::exception&) {
        return;
    }
    folderCount += n;
    for (int32_t i = 1; i <= n; ++i) {
        std::shared_ptr<MailFolder> member;
        try {
            member = folder.Subfolder(i);
        } catch (const std::exception&) {
            continue;
        }
        countBelow(*member, depth + 1);
    }
}

std::optional<uint32_t> StoreSession::DeletedItemsFolderId() const
{
    if (reader_) return reader_->deletedItemsNid();
    return std::nullopt;
}

std::optional<uint32_t> StoreSession::JunkEmailFolderId() const
{
    if (reader_) return reader_->junkEmailNid();
    return std::nullopt;
}

bool StoreSession::NameDeletedItems(const std::string& name, std::string& errorText)
{
    OpenRootFolder(errorText);
    if (!newStore_ || !rootFolder_) return false;
    try {
        NameNewStoreDeletedItems(newStore_, *rootFolder_, name);
    } catch (const std::exception& e) {
        errorText = ErrorText(e);
        return false;
    }
    return true;
}

void StoreSession::FillDefaultFolderNames(FolderContext& context)
{
    context.inboxName = "Inbox";
    context.outboxName = "Outbox";
    context.sentItemsName = "Sent Items";
    context.deletedItemsName = "Deleted Items";
}

void StoreSession::SetCurrentFolder(FolderContext& context, std::shared_ptr<MailFolder> folder)
{
    context.currentFolder = std::move(folder);
}

void StoreSession::SetBackupTarget(FolderContext& context, std::shared_ptr<const OutputFolder> backupFolder,
                                   const AttachmentOptions& options)
{
    context.backupFolder = std::move(backupFolder);
    context.options = &options;
}

bool StoreSession::OpenFolderPath(const std::string& path, const std::string& classPath, std::string& errorText)
{
    if (path.empty()) return false;
    OpenRootFolder(errorText);
    if (!rootFolder_) return false;
    const std::string tag(kFolderTag);
    if (path == storeName + tag) {
        SetCurrentFolder(folderContext, rootFolder_);
    } else {
        SetCurrentFolder(folderContext, nullptr);
        std::shared_ptr<MailFolder> collection = rootFolder_;
        const size_t rounds = CountFolderTags(path);
        std::string rest = path;
        std::string restClass = classPath;
        for (size_t round = 0; round < rounds; ++round) {
            size_t cut = rest.find(tag);
            if (cut == std::string::npos) break;
            std::string segment = rest.substr(0, cut);
            rest.erase(0, cut + tag.size());
            if (segment.empty()) break;
            std::string folderClass = "IPM.Note";
            size_t classCut = restClass.find(tag);
            if (classCut != std::string::npos) {
                folderClass = restClass.substr(0, classCut);
                restClass.erase(0, classCut + tag.size());
            }
            if (folderExists(segment, collection.get())) {
                collection = findFolder(segment, collection.get());
            } else {
                if (folderClass.empty()) folderClass = "IPM.Note";
                collection = createFolder(segment, NormalizeFolderClass(folderClass), collection.get());
            }
        }
    }
    if (folderContext.currentFolder) return true;
    errorText = "Folder was rename or deleted";
    return false;
}

namespace {

// Both sides of a folder-name match are trimmed at both ends and compared
// without regard to letter case; a blank name stands for "Unknown", the name
// a blank folder is created with.
std::string matchKey(const std::string& name)
{
    std::string trimmed = TrimWhiteSpace(name);
    if (trimmed.empty()) trimmed = "Unknown";
    return ToUpper(trimmed);
}

} // namespace

bool StoreSession::folderExists(const std::string& name, MailFolder* collection)
{
    if (!collection) return false;
    const std::string key = matchKey(name);
    int32_t count = 0;
    try {
        count = collection->SubfolderCount();
    } catch (const std::exception&) {
        return false;
    }
    for (int32_t i = 1; i <= count; ++i) {
        std::string memberName;
        try {
            memberName = collection->Subfolder(i)->FolderName();
        } catch (const std::exception&) {
        }
        if (matchKey(memberName) == key) return true;
    }
    return false;
}

std::shared_ptr<MailFolder> StoreSession::findFolder(const std::string& name, MailFolder* collection)
{
    if (!collection) return nullptr;
    const std::string key = matchKey(name);
    SetCurrentFolder(folderContext, nullptr);
    try {
        const int32_t count = collection->SubfolderCount();
        for (int32_t i = 1; i <= count; ++i) {
            auto member = collection->Subfolder(i);
            if (matchKey(member->FolderName()) == key) {
                SetCurrentFolder(folderContext, member);
                return member;
            }
        }
    } catch (const std::exception&) {
    }
    SetCurrentFolder(folderContext, nullptr);
    return nullptr;
}

std::shared_ptr<MailFolder> StoreSession::createFolder(const std::string& name, const std::string& folderClass,
                                                       MailFolder* collection)
{
    std::string newName = TrimWhiteSpace(name).empty() ? std::string("Unknown") : TrimLeadingWhiteSpace(name);
    if (!collection) return nullptr;
    SetCurrentFolder(folderContext, nullptr);
    try {
        SetCurrentFolder(folderContext, collection->FoldersAdd(newName, folderClass));
    } catch (const std::exception&) {
    }
    return folderContext.currentFolder;
}

} // namespace mailstore
